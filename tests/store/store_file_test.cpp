// The store file: written form, reading, malformed files, atomic writes.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "shell/store.hpp"
#include "support/files.hpp"
#include "support/lookalikes.hpp"
#include "support/temp_home.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;

struct Golden {
  const char* name;
  const char* file;  // as read
  const char* written;
};

// Each file is read, then written back; the written bytes are checked.
const Golden kGolden[] = {
    {"empty object", "{}", "{}"},
    {"empty object spread out", " {\n\n } \n", "{}"},
    {"window size", R"({"window_size":{"width":800,"height":600}})",
     "{\n  \"window_size\": {\n    \"height\": 600,\n    \"width\": 800\n  }\n}"},
    {"all four keys",
     R"({"window_position":{"y":50,"x":100},"maximized":false,"fullscreen":true,
        "window_size":{"width":1024,"height":768}})",
     "{\n  \"fullscreen\": true,\n  \"maximized\": false,\n"
     "  \"window_position\": {\n    \"x\": 100,\n    \"y\": 50\n  },\n"
     "  \"window_size\": {\n    \"height\": 768,\n    \"width\": 1024\n  }\n}"},
    {"number kinds kept",
     R"({"a":800.0,"b":-5,"c":18446744073709551615,"d":0.1,"e":1e300,"f":-9223372036854775808,"g":1E2})",
     "{\n  \"a\": 800.0,\n  \"b\": -5,\n  \"c\": 18446744073709551615,\n  \"d\": 0.1,\n"
     "  \"e\": 1e+300,\n  \"f\": -9223372036854775808,\n  \"g\": 100.0\n}"},
    {"integer beyond 64 bits becomes a fraction", R"({"big":18446744073709551616})",
     "{\n  \"big\": 1.8446744073709552e+19\n}"},
    {"nested containers and empties", R"({"k":[1,[],{},{"z":null,"a":[true]}],"e":{}})",
     "{\n  \"e\": {},\n  \"k\": [\n    1,\n    [],\n    {},\n    {\n      \"a\": [\n"
     "        true\n      ],\n      \"z\": null\n    }\n  ]\n}"},
    {"text escapes",
     "{\"t\":\"q\\\" b\\\\ \\b\\f\\n\\r\\t \\u0001\\u001f \\u007f \\u00e9\\u20ac / \\/\"}",
     "{\n  \"t\": \"q\\\" b\\\\ \\b\\f\\n\\r\\t \\u0001\\u001f \x7f \xc3\xa9\xe2\x82\xac / /\"\n}"},
    {"unused key kept", R"({"theme":"dark","maximized":true})",
     "{\n  \"maximized\": true,\n  \"theme\": \"dark\"\n}"},
    {"last duplicate wins, nested too", R"({"a":1,"o":{"x":1,"x":2},"a":{"y":3}})",
     "{\n  \"a\": {\n    \"y\": 3\n  },\n  \"o\": {\n    \"x\": 2\n  }\n}"},
};

TEST(StoreFileFormat, ReadThenWrittenBack) {
  for (const auto& g : kGolden) {
    SCOPED_TRACE(g.name);
    json values = shell::parse_store_text(g.file);
    EXPECT_EQ(shell::serialize_store(values), g.written);
    // The written form reads back to the same values.
    EXPECT_EQ(shell::parse_store_text(shell::serialize_store(values)), values);
  }
}

TEST(StoreFileFormat, NumbersKeepTheirKind) {
  json v = shell::parse_store_text(R"({"u":5,"i":-5,"f":5.0})");
  EXPECT_TRUE(v["u"].is_number_unsigned());
  EXPECT_TRUE(v["i"].is_number_integer() && !v["i"].is_number_unsigned());
  EXPECT_TRUE(v["f"].is_number_float());
}

TEST(StoreFileFormat, MalformedTextGivesAnEmptyStore) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"empty file", ""},
      {"white space only", " \n\t"},
      {"null", "null"},
      {"array", "[{\"a\":1}]"},
      {"number", "42"},
      {"text", "\"x\""},
      {"cut short", "{\"window_size\":{\"width\":800"},
      {"text after the object", "{\"a\":1} x"},
      {"second object", "{}{}"},
      {"nul after the object", std::string("{}\0", 3)},
      {"vertical tab after the object", "{}\v"},
      {"byte-order mark", "\xEF\xBB\xBF{\"a\":1}"},
      {"trailing comma", "{\"a\":1,}"},
      {"comment", "{/* c */\"a\":1}"},
      {"single quotes", "{'a':1}"},
      {"invalid UTF-8 in a text", "{\"a\":\"\xff\"}"},
      {"invalid UTF-8 in a key", "{\"\xc3\":1}"},
      {"bare NaN", "{\"a\":NaN}"},
      {"nested far too deep",
       "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json v = shell::parse_store_text(c.text);
    EXPECT_TRUE(v.is_object());
    EXPECT_TRUE(v.empty());
  }
}

TEST(StoreFileFormat, WhiteSpaceAroundTheObjectIsAccepted) {
  json v = shell::parse_store_text(" \r\n\t{\"a\":1}\r\n \t");
  EXPECT_EQ(v, json({{"a", 1}}));
  // Moderate nesting is fine.
  std::string nested = "{\"a\":" + std::string(100, '[') + std::string(100, ']') + "}";
  EXPECT_FALSE(shell::parse_store_text(nested).empty());
}

TEST(StoreFileLoad, MissingOrUnreadableFileGivesAnEmptyStore) {
  testing_support::TempDir dir;
  EXPECT_TRUE(shell::load_store_file(dir.path() / "absent.json").empty());
  fs::create_directory(dir.path() / "folder.json");
  EXPECT_TRUE(shell::load_store_file(dir.path() / "folder.json").empty());
  write_file(dir.path() / "ok.json", "{\"a\":true}");
  EXPECT_EQ(shell::load_store_file(dir.path() / "ok.json"), json({{"a", true}}));
}

TEST(StoreFileWrite, CreatesMissingFoldersAndWritesExactBytes) {
  testing_support::TempDir dir;
  fs::path file = dir.path() / "a/b/c/app_data.json";
  ASSERT_TRUE(shell::write_store_file(file, "{}").ok());
  EXPECT_EQ(read_file(file), "{}");
  ASSERT_TRUE(shell::write_store_file(file, "{\n  \"x\": 1\n}").ok());
  EXPECT_EQ(read_file(file), "{\n  \"x\": 1\n}");
  // Only the file itself remains: no temporary files are left behind.
  int entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(file.parent_path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(StoreFileWrite, NewFileFollowsTheUmaskAndAnExistingFileKeepsItsMode) {
  testing_support::TempDir dir;
  fs::path file = dir.path() / "app_data.json";
  mode_t old = ::umask(022);
  auto r = shell::write_store_file(file, "{}");
  ::umask(old);
  ASSERT_TRUE(r.ok());
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  ASSERT_TRUE(shell::write_store_file(file, "{\"a\": 1}").ok());
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(StoreFileWrite, WritesThroughASymbolicLink) {
  testing_support::TempDir dir;
  fs::path real = dir.path() / "real.json";
  fs::path link = dir.path() / "app_data.json";
  write_file(real, "{}");
  fs::create_symlink(real, link);
  ASSERT_TRUE(shell::write_store_file(link, "{\n  \"a\": 1\n}").ok());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(real), "{\n  \"a\": 1\n}");
}

TEST(StoreFileWrite, FailureIsReportedAndLeavesNothingBehind) {
  testing_support::TempDir dir;
  // A regular file where the folder should be: the folder cannot be made.
  write_file(dir.path() / "blocker", "x");
  auto r = shell::write_store_file(dir.path() / "blocker/app_data.json", "{}");
  EXPECT_FALSE(r.ok());
  EXPECT_FALSE(r.ok() ? false : r.error().message.empty());

  // A folder in the file's place: the rename fails, the temporary file goes.
  fs::create_directory(dir.path() / "app_data.json");
  write_file(dir.path() / "app_data.json/inside", "x");
  EXPECT_FALSE(shell::write_store_file(dir.path() / "app_data.json", "{}").ok());
  int entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2);  // "blocker" and the folder, nothing else
}

// A writer killed at any moment leaves one of the complete contents it
// wrote, never a cut or empty file.
TEST(StoreFileWrite, KilledWriterNeverLeavesABrokenFile) {
  testing_support::TempDir dir;
  fs::path file = dir.path() / "app_data.json";
  const fs::path writer = testing_support::test_binary_dir() / "store_writer";
  ASSERT_TRUE(fs::exists(writer)) << writer;

  json small = {{"window_size", {{"width", 800}, {"height", 600}}}};
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> delay_us(0, 30000);
  for (int round = 0; round < 25; ++round) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The writer never stops by itself: it must not outlive a crashed test.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      ::execl(writer.c_str(), "store_writer", file.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    char buf[8];
    const ssize_t got = ::read(out[0], buf, sizeof buf);
    ::close(out[0]);
    if (got <= 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    ASSERT_GT(got, 0) << "writer did not start";
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended on its own: " << status;

    std::string text = read_file(file);
    json v = shell::parse_store_text(text);
    ASSERT_FALSE(v.empty()) << "round " << round << ": broken file of " << text.size() << " bytes";
    ASSERT_EQ(text, shell::serialize_store(v));
    if (v != small) {
      ASSERT_EQ(v.size(), 4000u);
    }
  }
  // A writer killed between naming its file and renaming it may leave a
  // staging folder; the next open of the store removes it.
  (void)shell::load_store_file(file);
  int entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
}

// Runs store_writer on `file`, killing itself at `point`; its wait status.
int run_killed_writer(const fs::path& file, const char* point) {
  const fs::path writer = testing_support::test_binary_dir() / "store_writer";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::execl(writer.c_str(), "store_writer", file.c_str(), point, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

// A save killed before its file is named leaves nothing at all beside the
// file; one killed while its file has a name in a staging folder leaves that
// folder, which the next open of the store removes. The file is whole either
// way.
TEST(StoreFileWrite, AKilledSaveLeavesNothingBesideTheFile) {
  testing_support::TempDir dir;
  const fs::path file = dir.path() / "app_data.json";
  const std::string old_text = "{\n  \"keep\": true\n}";
  auto names = [&] {
    std::set<std::string> out;
    for (auto& e : fs::directory_iterator(dir.path())) out.insert(e.path().filename().string());
    return out;
  };
  for (const char* point : {"written", "named"}) {
    SCOPED_TRACE(point);
    write_file(file, old_text);
    const int status = run_killed_writer(file, point);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_EQ(read_file(file), old_text);
    if (std::string(point) == "written") {
      EXPECT_EQ(names(), std::set<std::string>{"app_data.json"});
    }
    EXPECT_EQ(shell::load_store_file(file), json({{"keep", true}}));
    EXPECT_EQ(names(), std::set<std::string>{"app_data.json"});
  }
}

// Opening and saving the store clear its folder of a killed save's staging
// and of nothing else: the user's entries that look like temporaries stay
// byte for byte, and so does the staging of a save under way in another
// process.
TEST(StoreFileWrite, LoadsAndSavesLeaveTheUsersLookAlikesAndRemoveOnlyAKilledSavesStaging) {
  testing_support::TempDir dir;
  const fs::path folder = dir.path() / "store";
  testing_support::LookAlikes look_alikes(folder, VELLORAN_STAGING_HOLDER);
  const fs::path file = folder / "app_data.json";
  ASSERT_TRUE(shell::write_store_file(file, "{\n  \"a\": 1\n}").ok());
  EXPECT_EQ(shell::load_store_file(file), json({{"a", 1}}));
  ASSERT_TRUE(shell::write_store_file(file, "{}").ok());
  EXPECT_EQ(read_file(file), "{}");
  EXPECT_EQ(look_alikes.changes(), "");
  EXPECT_TRUE(look_alikes.live_kept());
  EXPECT_TRUE(look_alikes.killed_removed());
}

}  // namespace
