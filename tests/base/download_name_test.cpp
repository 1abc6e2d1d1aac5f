// Names for engine downloads: the server's suggestion made safe, and a free
// name in the download folder that never replaces a file.

#include "shell/download_name.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/files.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;

TEST(SanitizeDownloadName, KeepsOnlyAPlainFileName) {
  const std::string long_stem(300, 'a');
  // 250 bytes of two-byte characters: the cut may not split one.
  std::string accents;
  for (int i = 0; i < 125; ++i) accents += "\xC3\xA9";
  const std::pair<std::string, std::string> cases[] = {
      {"report.pdf", "report.pdf"},
      {"README", "README"},
      {"my file (2).tar.gz", "my file (2).tar.gz"},
      // Path parts, either separator, are dropped.
      {"../../.bashrc", "bashrc"},
      {"/etc/passwd", "passwd"},
      {"dir/sub/name.txt", "name.txt"},
      {"..\\..\\evil.exe", "evil.exe"},
      // Leading dots go, inner and trailing ones stay.
      {".hidden", "hidden"},
      {"...config.json", "config.json"},
      {"name.", "name."},
      // Nothing left: a name of our own.
      {"", "download"},
      {".", "download"},
      {"..", "download"},
      {"dir/", "download"},
      {"a/..", "download"},
      // Too long: the part before a short extension is cut.
      {long_stem + ".zip", std::string(196, 'a') + ".zip"},
      {long_stem, std::string(200, 'a')},
      // An extension too long to be one is cut with the rest.
      {std::string(190, 'x') + "." + std::string(30, 'e'),
       std::string(190, 'x') + "." + std::string(9, 'e')},
      {accents + ".txt", accents.substr(0, 196) + ".txt"},
      {"z" + accents + ".txt", "z" + accents.substr(0, 194) + ".txt"},
      // Not UTF-8: stray continuation bytes are cut where they stand, so the
      // name is never emptied down to nothing, a lone dot or a dot name.
      {std::string(250, '\x80'), std::string(200, '\x80')},
      {std::string(250, '\x80') + ".", std::string(199, '\x80') + "."},
      {std::string(250, '\x80') + ".txt", std::string(196, '\x80') + ".txt"},
      {"\xC3" + std::string(250, '\xA9'), "\xC3" + std::string(199, '\xA9')},
      // A real character after them that the cut would split still goes whole.
      {std::string(198, '\x80') + "\xE2\x82\xAC" + "ab", std::string(198, '\x80')},
  };
  for (const auto& [suggested, expected] : cases) {
    EXPECT_EQ(shell::sanitize_download_name(suggested), expected) << suggested;
  }
}

TEST(NumberedDownloadName, CountsBeforeTheLastExtension) {
  struct Case {
    const char* name;
    std::size_t n;
    const char* expected;
  };
  const Case cases[] = {
      {"report.pdf", 0, "report.pdf"},     {"report.pdf", 1, "report (1).pdf"},
      {"report.pdf", 2, "report (2).pdf"}, {"report.pdf", 12, "report (12).pdf"},
      {"README", 1, "README (1)"},         {"archive.tar.gz", 1, "archive.tar (1).gz"},
      {"name.", 3, "name (3)."},           {"download", 1, "download (1)"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::numbered_download_name(c.name, c.n), c.expected);
}

TEST(PlaceDownload, TakesTheFirstFreeNameAndReplacesNothing) {
  testing_support::TempDir tmp;
  const fs::path folder = tmp.path() / "Downloads";
  const std::map<std::string, std::string> existing = {
      {"report.pdf", "precious"},
      {"report (1).pdf", "also precious"},
      {"report (3).pdf", "third"},
  };
  for (const auto& [name, bytes] : existing) write_file(folder / name, bytes);

  auto place = [&](const std::string& bytes) {
    const fs::path from = tmp.path() / "incoming";
    write_file(from, bytes);
    auto placed = shell::place_download(from, folder, "report.pdf");
    EXPECT_FALSE(fs::exists(from)) << "moved, not copied";
    return placed;
  };
  auto first = place("new one");
  ASSERT_TRUE(first.ok()) << first.error().message;
  EXPECT_EQ(*first, folder / "report (2).pdf");
  auto second = place("newer one");
  ASSERT_TRUE(second.ok()) << second.error().message;
  EXPECT_EQ(*second, folder / "report (4).pdf");

  for (const auto& [name, bytes] : existing) EXPECT_EQ(read_file(folder / name), bytes) << name;
  EXPECT_EQ(read_file(folder / "report (2).pdf"), "new one");
  EXPECT_EQ(read_file(folder / "report (4).pdf"), "newer one");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++entries;
  EXPECT_EQ(entries, existing.size() + 2);
}

TEST(PlaceDownload, AMissingFolderIsAnErrorAndTheFileStays) {
  testing_support::TempDir tmp;
  const fs::path from = tmp.path() / "incoming";
  write_file(from, "bytes");
  auto placed = shell::place_download(from, tmp.path() / "absent", "a.txt");
  ASSERT_FALSE(placed.ok());
  EXPECT_NE(placed.error().message.find("absent/a.txt"), std::string::npos)
      << placed.error().message;
  EXPECT_EQ(read_file(from), "bytes");
}

}  // namespace
