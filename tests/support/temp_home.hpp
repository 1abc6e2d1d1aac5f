#pragma once
// Test processes never touch the real user's files: test_main points HOME and
// the XDG folders at a fresh temporary folder before any test runs.

#include <filesystem>
#include <string>

namespace testing_support {

// The per-process temporary HOME.
const std::filesystem::path& test_home();

// A fresh empty folder under the temporary HOME, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

// The folder of the running test binary (build tree).
std::filesystem::path test_binary_dir();

}  // namespace testing_support
