#pragma once
// Files written out of sight and named only once complete, so that a process
// killed while writing leaves nothing behind. Display-free; any thread.
//
// A staged file is first an unnamed file of its folder (O_TMPFILE): a killed
// process leaves no trace of it. Where the folder's file system has no
// unnamed files, it is a hidden temporary ".<name>.<pid>.<hex>.tmp" instead,
// removed when the StagedFile is released, at the program's normal exit, and
// as a stale temporary (its process gone) by the next writer of that name.
// Replacing an existing file takes such a temporary name for the moment
// between linking the file in and renaming it over the target.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace shell {

class StagedFile {
 public:
  // A new empty file for `dir`, opened for writing; `name` is the file name
  // it is meant for (it names a temporary). `mode` is taken less the umask.
  // On failure the result is closed and error() gives the errno.
  static StagedFile create(const std::filesystem::path& dir, std::string_view name, mode_t mode);

  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  // Closes the file; a temporary name that was not committed is removed.
  ~StagedFile();

  explicit operator bool() const { return m_fd >= 0; }
  int error() const { return m_error; }
  int fd() const { return m_fd; }

  // Syncs the content to disk, then gives it `target`'s name (a file of the
  // folder given at creation), replacing what is there, and syncs the
  // folder. Gives 0, or the errno of the failed step. The file is closed
  // either way.
  int commit(const std::filesystem::path& target);

 private:
  StagedFile() = default;
  void release() noexcept;

  int m_fd = -1;
  int m_error = 0;
  std::filesystem::path m_dir;
  std::string m_name;
  std::filesystem::path m_temporary;  // empty while the file is unnamed
};

// The hidden temporary name for `name` in this process,
// ".<name>.<pid>.<hex>.tmp", the name cut short enough to keep the whole
// within the file system's limit.
std::string staged_temporary_name(std::string_view name);

// Removes the temporaries of `name` in `dir` (files, or folders with their
// content) whose process is gone. Entries of running processes, and anything
// not named as staged_temporary_name names, stay.
void remove_stale_temporaries(const std::filesystem::path& dir, std::string_view name);
// The same for the temporaries of every name in `dir`.
void remove_stale_temporaries(const std::filesystem::path& dir);

// A temporary of this process (a file, or a folder with its content) to
// remove at the normal exit unless forgotten first.
void remove_at_exit(const std::filesystem::path& path);
void forget_at_exit(const std::filesystem::path& path);
// Main thread, at the normal exit: removes every temporary marked so.
void remove_temporaries_at_exit();

// Test builds only: called at each point; at Unnamed a false answer makes
// the folder count as one without unnamed files.
enum class StagingPoint : std::uint8_t {
  Unnamed,  // before an unnamed file is tried
  Written,  // commit: the content is written, nothing synced or named yet
  Named,    // commit: the file has a temporary name (to replace a file, or
            // where there are no unnamed files), before it takes the target's
};
using StagingHook = bool (*)(StagingPoint point);
void set_staging_hook(StagingHook hook);

}  // namespace shell
