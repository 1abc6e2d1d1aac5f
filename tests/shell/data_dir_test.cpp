// The per-user data folder: where it is, and how it is made.

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "app/app_state.hpp"
#include "shell/app.hpp"
#include "support/env.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;

namespace {

shell::ShellHandle handle_with_identifier(std::string id) {
  auto state = std::make_shared<shell::AppState>();
  state->identifier = std::move(id);
  return shell::ShellHandle(state);
}

std::string account_home() {
  passwd* pw = getpwuid(geteuid());
  return pw && pw->pw_dir ? pw->pw_dir : "";
}

struct Case {
  const char* name;
  std::optional<std::string> xdg_data_home;
  std::optional<std::string> home;
  std::string expected;  // "<account>" stands for the user database's home
};

class DataDir : public testing::TestWithParam<Case> {};

TEST_P(DataDir, FollowsTheBaseDirectoryRules) {
  const Case& c = GetParam();
  testing_support::ScopedEnv xdg("XDG_DATA_HOME", c.xdg_data_home);
  testing_support::ScopedEnv home("HOME", c.home);
  auto dir = shell::app_data_dir(handle_with_identifier("com.vlr.app.desktop"));
  ASSERT_TRUE(dir.ok()) << dir.error().message;
  std::string expected = c.expected;
  if (auto at = expected.find("<account>"); at != std::string::npos)
    expected.replace(at, 9, account_home());
  EXPECT_EQ(dir->string(), expected);
}

const Case k_cases[] = {
    {"absolute_xdg", "/data/x", "/home/u", "/data/x/com.vlr.app.desktop"},
    {"relative_xdg_is_ignored", "rel/data", "/home/u", "/home/u/.local/share/com.vlr.app.desktop"},
    {"empty_xdg_is_ignored", "", "/home/u", "/home/u/.local/share/com.vlr.app.desktop"},
    {"no_xdg", std::nullopt, "/home/u", "/home/u/.local/share/com.vlr.app.desktop"},
    {"empty_home_uses_the_account", std::nullopt, "", "<account>/.local/share/com.vlr.app.desktop"},
    {"no_home_uses_the_account", std::nullopt, std::nullopt,
     "<account>/.local/share/com.vlr.app.desktop"},
};

INSTANTIATE_TEST_SUITE_P(Table, DataDir, testing::ValuesIn(k_cases),
                         [](const auto& info) { return std::string(info.param.name); });

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(PrivateDirectories, EveryFolderMadeIsPrivateWhateverTheUmask) {
  testing_support::TempDir tmp;
  mode_t old = umask(0);
  auto made = shell::create_private_directories(tmp.path() / "a" / "b" / "c");
  umask(old);
  ASSERT_TRUE(made.ok()) << made.error().message;
  EXPECT_EQ(mode_of(tmp.path() / "a"), 0700u);
  EXPECT_EQ(mode_of(tmp.path() / "a" / "b"), 0700u);
  EXPECT_EQ(mode_of(tmp.path() / "a" / "b" / "c"), 0700u);
}

TEST(PrivateDirectories, AnExistingFolderKeepsItsMode) {
  testing_support::TempDir tmp;
  fs::create_directory(tmp.path() / "shared");
  chmod((tmp.path() / "shared").c_str(), 0755);
  ASSERT_TRUE(shell::create_private_directories(tmp.path() / "shared" / "mine").ok());
  EXPECT_EQ(mode_of(tmp.path() / "shared"), 0755u);
  EXPECT_EQ(mode_of(tmp.path() / "shared" / "mine"), 0700u);
  EXPECT_TRUE(shell::create_private_directories(tmp.path() / "shared" / "mine").ok());
}

TEST(PrivateDirectories, AFileInThePathFails) {
  testing_support::TempDir tmp;
  std::ofstream(tmp.path() / "file") << "x";
  auto made = shell::create_private_directories(tmp.path() / "file" / "sub");
  ASSERT_FALSE(made.ok());
  EXPECT_NE(made.error().message.find("file"), std::string::npos);
}

}  // namespace
