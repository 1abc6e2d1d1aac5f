#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "call_recorder.hpp"
#include "command/cmds/commands.hpp"
#include "command/env_lock.hpp"
#include "command/process.hpp"
#include "process/burst.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using process_tests::Answer;
using process_tests::CallRecorder;
using testing_support::read_file;
using testing_support::write_file;

// A PATH holding only fake opener programs. Each records its arguments (one
// per line) and where its standard streams point, then exits as told.
class OpenUrl : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bin());
    std::unique_lock lock(velloran::env_lock());
    m_old_path = std::getenv("PATH");
    ::setenv("PATH", bin().c_str(), 1);
  }
  void TearDown() override {
    std::unique_lock lock(velloran::env_lock());
    ::setenv("PATH", m_old_path.c_str(), 1);
  }

  fs::path bin() const { return m_dir.path() / "bin"; }
  fs::path log(const std::string& program) const { return m_dir.path() / (program + ".log"); }

  void opener(const std::string& program, const std::string& ending, bool executable = true) {
    const auto path = bin() / program;
    write_file(path,
               "#!/bin/sh\n"
               "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                   log(program).string() +
                   "'\n"
                   "s=$(/usr/bin/readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                   "printf '%s\\n' \"$s\" > '" +
                   log(program).string() + ".streams'\n" + ending + "\n");
    fs::permissions(path, executable ? fs::perms::owner_all : fs::perms::owner_read);
  }

  // The arguments the program got, or nothing when it never ran.
  std::optional<std::vector<std::string>> args_of(const std::string& program) const {
    if (!fs::exists(log(program))) return std::nullopt;
    std::vector<std::string> out;
    std::istringstream in(read_file(log(program)));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  Answer open(const json& args, velloran::DesktopProbe& probe) {
    auto rec = CallRecorder::make();
    velloran::cmds::open_url_task(rec->call(1, args, "open_url"), probe);
    auto a = rec->wait(1);
    if (!a) {
      ADD_FAILURE() << "unanswered";
      return {};
    }
    EXPECT_EQ(a->count, 1);
    return *a;
  }

  Answer open(const std::string& text) { return open(json{{"url", text}}, m_linux); }

  testing_support::TempDir m_dir;
  velloran::DesktopProbe m_linux{m_dir.path() / "no-such-root"};
  std::string m_old_path;
};

using Args = std::vector<std::string>;

TEST_F(OpenUrl, FirstOpenerSucceeds) {
  opener("xdg-open", "exit 0");
  opener("gio", "exit 0");
  const Answer a = open("https://example.com/a b?q=1");
  EXPECT_TRUE(a.ok);
  EXPECT_TRUE(a.value.is_null());
  EXPECT_EQ(args_of("xdg-open"), Args{"https://example.com/a b?q=1"});
  EXPECT_EQ(read_file(log("xdg-open").string() + ".streams"), "/dev/null\n/dev/null\n/dev/null\n");
  EXPECT_FALSE(args_of("gio"));
}

TEST_F(OpenUrl, FailingOpenerDecidesAndNothingElseRuns) {
  opener("xdg-open", "exit 4");
  opener("gio", "exit 0");
  opener("kde-open", "exit 0");
  const Answer a = open("/tmp");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value,
            "Launcher \"xdg-open\" \"/tmp\" failed with ExitStatus(unix_wait_status(1024))");
  EXPECT_FALSE(args_of("gio"));
  EXPECT_FALSE(args_of("kde-open"));
}

TEST_F(OpenUrl, OpenerEndedBySignal) {
  opener("gnome-open", "kill -TERM $$");
  const Answer a = open("x");
  EXPECT_EQ(a.value, "Launcher \"gnome-open\" \"x\" failed with ExitStatus(unix_wait_status(15))");
}

TEST_F(OpenUrl, LaterOpenersWhenEarlierAreMissing) {
  struct {
    const char* program;
    Args args;
  } cases[] = {
      {"gio", {"open", "file:///tmp/a.pdf"}},
      {"gnome-open", {"file:///tmp/a.pdf"}},
      {"kde-open", {"file:///tmp/a.pdf"}},
  };
  for (const auto& c : cases) {
    fs::remove_all(bin());
    fs::create_directories(bin());
    opener(c.program, "exit 0");
    const Answer a = open("file:///tmp/a.pdf");
    EXPECT_TRUE(a.ok) << c.program;
    EXPECT_EQ(args_of(c.program), c.args) << c.program;
    fs::remove(log(c.program));
  }
}

TEST_F(OpenUrl, NoOpenerStartsGivesTheLastStartError) {
  EXPECT_EQ(open("https://example.com").value, "No such file or directory (os error 2)");
  // Earlier openers that cannot run do not decide; the last one's error does.
  opener("xdg-open", "exit 0", false);
  EXPECT_EQ(open("https://example.com").value, "No such file or directory (os error 2)");
  opener("kde-open", "exit 0", false);
  EXPECT_EQ(open("https://example.com").value, "Permission denied (os error 13)");
  EXPECT_FALSE(args_of("xdg-open"));
}

TEST_F(OpenUrl, TextReachesTheOpenerAsOneArgument) {
  opener("xdg-open", "exit 0");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"a b; touch /tmp/x $(id) `id` 'q' \"d\"", "a b; touch /tmp/x $(id) `id` 'q' \"d\""},
      // A leading '-' would be read as an option; the relative path is kept.
      {"-h", "./-h"},
      {"--help", "./--help"},
  };
  for (const auto& [text, got] : cases) {
    fs::remove(log("xdg-open"));
    EXPECT_TRUE(open(text).ok) << text;
    EXPECT_EQ(args_of("xdg-open"), got.empty() ? Args{""} : Args{got}) << text;
  }
}

TEST_F(OpenUrl, ArgumentErrorsAndNulStartNothing) {
  opener("xdg-open", "exit 0");
  struct {
    json args;
    std::string text;
  } cases[] = {
      {json::object(),
       "invalid args `url` for command `open_url`: command open_url missing required key url"},
      {json{{"url", nullptr}},
       "invalid args `url` for command `open_url`: invalid type: null, expected a string"},
      {json{{"url", 3}},
       "invalid args `url` for command `open_url`: invalid type: integer `3`, expected a string"},
      {json{{"url", std::string("a\0b", 3)}}, "nul byte found in provided data"},
  };
  for (const auto& c : cases) {
    const Answer a = open(c.args, m_linux);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, c.text);
  }
  EXPECT_FALSE(args_of("xdg-open"));
}

TEST_F(OpenUrl, EveryCallIsAnsweredWhenNoDescriptorIsLeft) {
  // Starting an opener takes no descriptor of the program's own (its null
  // device is opened in place of the child's standard streams), so a burst
  // with none left still opens, each call answered once.
  opener("xdg-open", "exit 0");
  const int count = 50;
  const json report = process_tests::run_burst(
      {"64", "0", std::to_string(count), "open_url", json{{"url", "https://example.com/"}}.dump(),
       json{{"url", "quick"}}.dump(), (m_dir.path() / "started").string(),
       (m_dir.path() / "gate").string()},
      {{"PATH", bin().string()}});
  ASSERT_TRUE(report.is_object());
  EXPECT_EQ(report["answers"], json({{"ok:null", count}}));
  EXPECT_EQ(report["unanswered"], 0);
  EXPECT_EQ(report["answered_twice"], 0);
  EXPECT_EQ(report["quick_before"], "ok:null");
  EXPECT_EQ(report["quick_after"], "ok:null");
  EXPECT_EQ(args_of("xdg-open"), Args{"quick"});
}

TEST_F(OpenUrl, FailureTextQuotesTheCommandLine) {
  opener("xdg-open", "exit 1");
  const Answer a = open("a\"b'c\\d\te\rf\ng\u00e9\u0301\x7f\u200b\u00a0z");
  EXPECT_EQ(a.value,
            "Launcher \"xdg-open\" \"a\\\"b\\'c\\\\d\\te\\rf\\ng\u00e9\\u{301}\\u{7f}\\u{200b}"
            "\\u{a0}z\" failed with ExitStatus(unix_wait_status(256))");
}

struct QuoteCase {
  std::string in;
  std::string out;
};

TEST(QuoteForDisplay, Table) {
  const QuoteCase cases[] = {
      {"", "\"\""},
      {"plain text", "\"plain text\""},
      {"\"'\\", "\"\\\"\\'\\\\\""},
      {"\t\r\n", "\"\\t\\r\\n\""},
      {std::string("\x01\x1b", 2), "\"\\u{1}\\u{1b}\""},
      {"\u00e9\u4e2d\U0001F600", "\"\u00e9\u4e2d\U0001F600\""},
      {"e\u0301", "\"e\\u{301}\""},
      {"\u200d\u2028\ue000", "\"\\u{200d}\\u{2028}\\u{e000}\""},
      {"\u3000\u00a0 ", "\"\\u{3000}\\u{a0} \""},
  };
  for (const auto& c : cases) EXPECT_EQ(velloran::quote_for_display(c.in), c.out) << c.in;
}

TEST(RelativeTo, Table) {
  const struct {
    const char* text;
    const char* cwd;
    const char* out;
  } cases[] = {
      {"/home/u/a.pdf", "/home/u/dir", "../a.pdf"},
      {"/home/u/dir/x/y", "/home/u/dir", "x/y"},
      {"/srv/a", "/home/u", "../../srv/a"},
      {"//home/./u//a", "/home/u/", "a"},
      {"/", "/home", ".."},
      {"/", "/home/u", "../.."},
      {"/home", "/home", "."},
      {"/-x", "/", "-x"},
  };
  for (const auto& c : cases) EXPECT_EQ(velloran::relative_to(c.text, c.cwd), c.out) << c.text;
}

struct ProbeCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // path under the root, bytes
  bool wsl;
};

class DesktopProbeTable : public testing::TestWithParam<ProbeCase> {};

TEST_P(DesktopProbeTable, RecognisesWsl) {
  testing_support::TempDir root;
  for (const auto& [path, bytes] : GetParam().files) write_file(root.path() / path, bytes);
  velloran::DesktopProbe probe(root.path());
  EXPECT_EQ(probe.wsl(), GetParam().wsl);
}

const std::string k_release = "proc/sys/kernel/osrelease";
const std::string k_version = "proc/version";
const std::string k_cgroup = "proc/self/cgroup";

INSTANTIATE_TEST_SUITE_P(
    Table, DesktopProbeTable,
    testing::Values(
        ProbeCase{"nothing", {}, false},
        ProbeCase{"plain_linux",
                  {{k_release, "6.1.0-18-amd64\n"}, {k_version, "Linux version 6.1.0 (gcc)\n"}},
                  false},
        ProbeCase{"wsl2_release", {{k_release, "5.15.90.1-microsoft-standard-WSL2\n"}}, true},
        ProbeCase{"wsl1_release_upper_case", {{k_release, "4.4.0-19041-Microsoft\n"}}, true},
        ProbeCase{
            "version_only", {{k_release, "6.1.0\n"}, {k_version, "Linux MICROSOFT x\n"}}, true},
        ProbeCase{"release_not_text_falls_back_to_version",
                  {{k_release, "microsoft\xff\n"}, {k_version, "6.1 Microsoft\n"}},
                  true},
        ProbeCase{"release_not_text_alone", {{k_release, "microsoft\xff\n"}}, false},
        ProbeCase{"release_last_character_dropped", {{k_release, "microsoft"}}, false},
        ProbeCase{"dockerenv", {{k_release, "5.15-microsoft\n"}, {".dockerenv", ""}}, false},
        ProbeCase{"docker_cgroup",
                  {{k_release, "5.15-microsoft\n"}, {k_cgroup, "0::/docker/abc\n"}},
                  false},
        ProbeCase{"cgroup_case_matters",
                  {{k_release, "5.15-microsoft\n"}, {k_cgroup, "0::/DOCKER/abc\n"}},
                  true}),
    [](const testing::TestParamInfo<ProbeCase>& info) { return std::string(info.param.name); });

TEST(DesktopProbe, FilesAreReadOnce) {
  testing_support::TempDir root;
  write_file(root.path() / k_release, "5.15-microsoft\n");
  velloran::DesktopProbe probe(root.path());
  EXPECT_TRUE(probe.wsl());
  write_file(root.path() / ".dockerenv", "");
  fs::remove(root.path() / k_release);
  EXPECT_TRUE(probe.wsl());
  EXPECT_FALSE(velloran::DesktopProbe(root.path()).wsl());
}

class OpenUrlUnderWsl : public OpenUrl {
 protected:
  void SetUp() override {
    OpenUrl::SetUp();
    write_file(m_dir.path() / "root" / k_release, "5.15-microsoft-standard-WSL2\n");
    m_old_cwd = fs::current_path();
    fs::create_directories(m_dir.path() / "work" / "dir");
    fs::current_path(m_dir.path() / "work" / "dir");
  }
  void TearDown() override {
    fs::current_path(m_old_cwd);
    OpenUrl::TearDown();
  }
  velloran::DesktopProbe m_wsl{m_dir.path() / "root"};
  fs::path m_old_cwd;
};

TEST_F(OpenUrlUnderWsl, WslviewFirstWithAPathRelativeToTheWorkingDirectory) {
  opener("wslview", "exit 0");
  opener("xdg-open", "exit 0");
  const std::string text = (m_dir.path() / "work" / "a.pdf").string();
  EXPECT_TRUE(open(json{{"url", text}}, m_wsl).ok);
  EXPECT_EQ(args_of("wslview"), Args{"../a.pdf"});
  EXPECT_FALSE(args_of("xdg-open"));

  fs::remove(log("wslview"));
  EXPECT_TRUE(open(json{{"url", "https://example.com/"}}, m_wsl).ok);
  EXPECT_EQ(args_of("wslview"), Args{"https://example.com/"});
}

TEST_F(OpenUrlUnderWsl, OthersGetTheTextUnchanged) {
  opener("xdg-open", "exit 0");
  const std::string text = (m_dir.path() / "work" / "a.pdf").string();
  EXPECT_TRUE(open(json{{"url", text}}, m_wsl).ok);
  EXPECT_EQ(args_of("xdg-open"), Args{text});
}

TEST_F(OpenUrlUnderWsl, WslviewFailureIsTheAnswer) {
  opener("wslview", "exit 2");
  opener("xdg-open", "exit 0");
  const Answer a = open(json{{"url", "https://example.com/"}}, m_wsl);
  EXPECT_EQ(a.value,
            "Launcher \"wslview\" \"https://example.com/\" failed with "
            "ExitStatus(unix_wait_status(512))");
  EXPECT_FALSE(args_of("xdg-open"));
}

}  // namespace
