// The user's user-dirs.dirs, read one way for the path group's folders and
// for downloads: downloads alone take the home folder itself as no folder.

#include "shell/user_dirs.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "support/files.hpp"

namespace {

namespace fs = std::filesystem;

struct Entry {
  const char* label;
  std::string file;  // user-dirs.dirs, "{home}" for the home folder; empty: no file
  std::optional<std::string> folder;  // what the path group answers; none: "unknown path"
  bool for_downloads;                 // whether downloads take that folder
};

void PrintTo(const Entry& e, std::ostream* os) {
  *os << e.label;
}

class UserDirs : public ::testing::TestWithParam<Entry> {};

TEST_P(UserDirs, PathGroupAndDownloadsReadTheFileAlike) {
  const fs::path home = std::getenv("HOME");
  const fs::path file = fs::path(std::getenv("XDG_CONFIG_HOME")) / "user-dirs.dirs";
  auto fill = [&](std::string text) {
    for (auto at = text.find("{home}"); at != std::string::npos; at = text.find("{home}"))
      text.replace(at, 6, home.string());
    return text;
  };
  fs::create_directories(file.parent_path());
  fs::remove(file);
  if (!GetParam().file.empty()) testing_support::write_file(file, fill(GetParam().file));

  const auto resolved = shell::PathResolver("id", "/").resolve(shell::BaseDirectory::Download);
  const auto downloads = shell::download_folder();
  fs::remove(file);
  if (!GetParam().folder) {
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().message, "unknown path");
    EXPECT_EQ(downloads, std::nullopt);
    return;
  }
  ASSERT_TRUE(resolved) << resolved.error().message;
  EXPECT_EQ(resolved->string(), fill(*GetParam().folder));
  EXPECT_EQ(downloads, GetParam().for_downloads ? std::optional(*resolved) : std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, UserDirs,
    ::testing::Values(
        Entry{"no_file", "", std::nullopt, false},
        Entry{"in_home", "XDG_DOWNLOAD_DIR=\"$HOME/Dl\"\n", "{home}/Dl", true},
        Entry{"absolute", "XDG_DOWNLOAD_DIR=\"/srv/dl\"\n", "/srv/dl", true},
        Entry{"blanks_and_cr", "\t XDG_DOWNLOAD_DIR =\t\"$HOME/Dl\"\r\n", "{home}/Dl", true},
        Entry{"escapes", "XDG_DOWNLOAD_DIR=\"$HOME/say \\\"x\\\" \\\\ \\$y\"\n",
              "{home}/say \"x\" \\ $y", true},
        Entry{"text_after_the_quote", "XDG_DOWNLOAD_DIR=\"$HOME/Dl\" # mine\n", "{home}/Dl", true},
        Entry{"last_entry_counts",
              "XDG_DOWNLOAD_DIR=\"$HOME/First\"\nXDG_MUSIC_DIR=\"$HOME/M\"\n"
              "XDG_DOWNLOAD_DIR=\"$HOME/Dl\"\nXDG_DOWNLOAD_DIR=\"Dl2\"\n",
              "{home}/Dl", true},
        Entry{"home_turns_it_off", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", "{home}", false},
        Entry{"home_without_slash", "XDG_DOWNLOAD_DIR=\"$HOME\"\n", "{home}", false},
        Entry{"home_by_its_path", "XDG_DOWNLOAD_DIR=\"{home}/\"\n", "{home}/", false},
        Entry{"home_last", "XDG_DOWNLOAD_DIR=\"$HOME/Dl\"\nXDG_DOWNLOAD_DIR=\"$HOME//\"\n",
              "{home}", false},
        Entry{"home_prefix_of_a_name", "XDG_DOWNLOAD_DIR=\"$HOMEx/Dl\"\n", std::nullopt, false},
        Entry{"relative", "XDG_DOWNLOAD_DIR=\"Dl\"\n", std::nullopt, false},
        Entry{"unquoted", "XDG_DOWNLOAD_DIR=$HOME/Dl\n", std::nullopt, false},
        Entry{"unclosed_quote", "XDG_DOWNLOAD_DIR=\"$HOME/Dl\n", std::nullopt, false},
        Entry{"longer_key", "XDG_DOWNLOAD_DIRS=\"$HOME/Dl\"\n", std::nullopt, false},
        Entry{"commented_out", "# XDG_DOWNLOAD_DIR=\"$HOME/Dl\"\n", std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
