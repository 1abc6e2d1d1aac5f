#include "support/temp_home.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace testing_support {

namespace {

std::filesystem::path make_temp_dir(const std::filesystem::path& parent) {
  std::string tmpl = (parent / "t-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  return tmpl;
}

std::filesystem::path g_home;

}  // namespace

void init_test_home() {
  const char* tmp = std::getenv("TMPDIR");
  g_home = make_temp_dir(tmp && *tmp ? tmp : "/tmp");
  auto set = [](const char* k, const std::filesystem::path& v) {
    std::filesystem::create_directories(v);
    setenv(k, v.c_str(), 1);
  };
  set("HOME", g_home);
  set("XDG_DATA_HOME", g_home / ".local/share");
  set("XDG_CONFIG_HOME", g_home / ".config");
  set("XDG_CACHE_HOME", g_home / ".cache");
  set("XDG_STATE_HOME", g_home / ".local/state");
}

void remove_test_home() {
  std::error_code ec;
  if (!g_home.empty() && !std::getenv("VELLORAN_KEEP_TEST_HOME"))
    std::filesystem::remove_all(g_home, ec);
}

const std::filesystem::path& test_home() { return g_home; }

TempDir::TempDir() : m_path(make_temp_dir(g_home.empty() ? "/tmp" : g_home)) {}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(m_path, ec);
}

std::filesystem::path test_binary_dir() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

}  // namespace testing_support
