#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "call_recorder.hpp"
#include "command/cmds/commands.hpp"
#include "command/env_lock.hpp"
#include "command/process.hpp"
#include "process/burst.hpp"
#include "shell/limits.hpp"
#include "shell/task_runtime.hpp"
#include "support/poll.hpp"
#include "support/temp_home.hpp"

namespace {

using nlohmann::json;
using process_tests::Answer;
using process_tests::CallRecorder;
using namespace std::chrono_literals;

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// Runs one command line the way the dispatcher does: as a task on the runtime.
Answer run(const json& args, std::size_t limit = shell::k_max_command_output_bytes) {
  auto rec = CallRecorder::make();
  auto call = std::make_shared<shell::CommandCall>(rec->call(1, args));
  shell::start_task([call, limit] { velloran::cmds::run_command_task(std::move(*call), limit); });
  auto answer = rec->wait(1);
  if (!answer) {
    ADD_FAILURE() << "no answer for " << args.dump();
    return {};
  }
  EXPECT_EQ(answer->count, 1);
  return *answer;
}

Answer run_line(const std::string& line) {
  return run(json{{"command", line}});
}

struct LineCase {
  const char* name;
  std::string line;
  bool ok;
  std::string text;
  bool substring = false;  // `text` need only appear in the answer
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const LineCase& c, std::ostream* os) {
  *os << c.name;
}

class RunCommandLine : public testing::TestWithParam<LineCase> {};

TEST_P(RunCommandLine, AnswersFromTheStreamTheExitSelects) {
  const auto& c = GetParam();
  const Answer a = run_line(c.line);
  EXPECT_EQ(a.ok, c.ok);
  ASSERT_TRUE(a.value.is_string()) << a.value.dump();
  if (c.substring) {
    EXPECT_NE(a.value.get<std::string>().find(c.text), std::string::npos) << a.value;
  } else {
    EXPECT_EQ(a.value.get<std::string>(), c.text);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RunCommandLine,
    testing::Values(
        LineCase{"empty_line", "", true, ""},
        LineCase{"trailing_newline_kept", "echo hi", true, "hi\n"},
        LineCase{"stderr_ignored_on_success", "echo out; echo err >&2", true, "out\n"},
        LineCase{"failure_with_empty_stderr", "echo dropped; exit 3", false, ""},
        LineCase{"failure_gives_stderr", "echo dropped; echo why >&2; exit 1", false, "why\n"},
        LineCase{"missing_program", "no_such_program_4711", false, "no_such_program_4711", true},
        LineCase{"killed_by_signal", "echo last words >&2; kill -KILL $$; echo never", false,
                 "last words\n"},
        LineCase{"lone_invalid_byte", "printf 'a\\377b'", true, "a" + R + "b"},
        LineCase{"cut_short_sequence", "printf '\\342\\202z'", true, R + "z"},
        LineCase{"invalid_bytes_on_failure", "printf '\\300\\257' >&2; exit 2", false, R + R},
        LineCase{"shell_syntax_is_interpreted", "x=5; echo \"$x\" 'a|b' | tr 5 6; false; true",
                 true, "6 a|b\n"},
        LineCase{"background_job_holds_stdout", "(sleep 0.2; echo late) & echo early", true,
                 "early\nlate\n"},
        // The exit is still awaited, and its status still decides, when the
        // output streams end before the process does.
        LineCase{"streams_closed_then_failure", "echo gone; exec >&- 2>&-; sleep 0.2; exit 3",
                 false, ""},
        LineCase{"streams_closed_then_success", "echo kept; exec >&- 2>&-; sleep 0.2", true,
                 "kept\n"}),
    [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

TEST(RunCommand, EveryChildIsReapedBeforeItsAnswer) {
  // Each test runs in a process of its own: any child left unreaped after
  // the answers would be found here.
  for (const char* line : {"true", "exit 4", "(sleep 0.1; echo late) & echo early",
                           "exec >&- 2>&-; sleep 0.1", "kill -KILL $$"}) {
    run_line(line);
    int status = 0;
    errno = 0;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1) << line;
    EXPECT_EQ(errno, ECHILD) << line;
  }
}

TEST(RunCommand, ArgumentErrorsRunNothing) {
  testing_support::TempDir dir;
  const auto marker = dir.path() / "ran";
  const std::string touch = "echo > '" + marker.string() + "'";
  struct {
    json args;
    std::string text;
  } cases[] = {
      {json{{"line", touch}},
       "invalid args `command` for command `run_command`: command run_command missing required "
       "key command"},
      {json{{"command", 7}},
       "invalid args `command` for command `run_command`: invalid type: integer `7`, expected a "
       "string"},
      {json{{"command", touch + std::string("\0", 1)}}, "nul byte found in provided data"},
  };
  for (const auto& c : cases) {
    const Answer a = run(c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, c.text);
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(RunCommand, LargeOutputOnBothStreamsAtOnce) {
  // Both streams are written at the same time, well past what a pipe holds.
  const std::string both =
      "(head -c 10000000 /dev/zero | tr '\\0' e >&2) & "
      "head -c 10000000 /dev/zero | tr '\\0' o; wait";
  for (const bool fail : {false, true}) {
    const Answer a = run_line(both + (fail ? "; exit 1" : ""));
    EXPECT_EQ(a.ok, !fail);
    const auto text = a.value.get<std::string>();
    EXPECT_EQ(text.size(), 10000000u);
    EXPECT_EQ(text.find_first_not_of(fail ? 'e' : 'o'), std::string::npos);
  }
}

TEST(RunCommand, OutputPastTheLimitIsAnsweredAsOutOfMemory) {
  const std::string oom = "Cannot allocate memory (os error 12)";
  struct {
    const char* line;
    bool ok;
    std::string text;
  } cases[] = {
      {"head -c 1000 /dev/zero | tr '\\0' x", true, std::string(1000, 'x')},
      {"head -c 1001 /dev/zero", false, oom},
      {"head -c 300000 /dev/zero", false, oom},
      // Only the stream that the exit selects counts; the other is dropped.
      {"head -c 300000 /dev/zero >&2; echo fine", true, "fine\n"},
      {"head -c 300000 /dev/zero; echo bad >&2; exit 1", false, "bad\n"},
      {"head -c 300000 /dev/zero >&2; exit 1", false, oom},
  };
  for (const auto& c : cases) {
    const Answer a = run(json{{"command", c.line}}, 1000);
    EXPECT_EQ(a.ok, c.ok) << c.line;
    EXPECT_EQ(a.value, c.text) << c.line;
  }
}

TEST(RunCommand, OutputBudgetIsSharedUntilEachAnswer) {
  const auto owner = std::make_shared<shell::Budget>(1000);
  shell::Budget& budget = *owner;
  testing_support::TempDir dir;
  const auto gate = dir.path() / "open";
  auto rec = CallRecorder::make();
  auto start = [&](std::uint64_t id, const std::string& line) {
    auto call = std::make_shared<shell::CommandCall>(rec->call(id, json{{"command", line}}));
    shell::start_task(
        [call, &budget] { velloran::cmds::run_command_task(std::move(*call), 1000, budget); });
  };
  const std::string over = "the commands running at once hold more than 1000 bytes of output";

  // The first keeps 600 bytes while it waits for the gate.
  start(1, "head -c 600 /dev/zero | tr '\\0' a; while [ ! -e '" + gate.string() +
               "' ]; do sleep 0.02; done");
  ASSERT_TRUE(testing_support::eventually([&] { return budget.held() == 600; }, 30s));
  struct {
    const char* line;
    bool ok;
    std::string text;
  } meanwhile[] = {
      // 600 more would pass what they may hold together.
      {"head -c 600 /dev/zero | tr '\\0' b", false, over},
      {"head -c 600 /dev/zero | tr '\\0' b >&2; exit 1", false, over},
      // The stream the exit does not select may be dropped for it.
      {"head -c 600 /dev/zero >&2; echo fits", true, "fits\n"},
      {"head -c 400 /dev/zero | tr '\\0' c", true, std::string(400, 'c')},
  };
  std::uint64_t id = 10;
  for (const auto& c : meanwhile) {
    start(id, c.line);
    const auto a = rec->wait(id++);
    ASSERT_TRUE(a.has_value()) << c.line;
    EXPECT_EQ(a->ok, c.ok) << c.line;
    EXPECT_EQ(a->value, c.text) << c.line;
    // Its share goes back once its answer is sent.
    ASSERT_TRUE(testing_support::eventually([&] { return budget.held() == 600; }, 30s));
  }
  EXPECT_FALSE(rec->answered(1));

  std::ofstream(gate).put('\n');
  const auto first = rec->wait(1);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->value, std::string(600, 'a'));
  // Each answer gives its share back: the whole budget is free again.
  EXPECT_TRUE(testing_support::eventually([&] { return budget.held() == 0; }, 30s));
  start(2, "head -c 1000 /dev/zero | tr '\\0' d");
  const auto last = rec->wait(2);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->value, std::string(1000, 'd'));
}

TEST(RunCommand, EveryCallOfABurstPastTheDescriptorLimitIsAnswered) {
  const std::string hi = "ok:\"hi\\n\"";
  const std::string refused = "err:Too many open files (os error 24)";
  struct {
    const char* label;
    int spare;  // descriptors left free for the burst; -1: all the limit allows
    bool some_run;
  } cases[] = {{"the burst itself runs out", -1, true}, {"none left", 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testing_support::TempDir dir;
    const auto started = dir.path() / "started";
    const auto gate = dir.path() / "gate";
    const std::string line = "echo >> '" + started.string() + "'; while [ ! -e '" + gate.string() +
                             "' ]; do sleep 0.02; done; echo hi";
    const int count = 300;
    const json report = process_tests::run_burst(
        {"64", std::to_string(c.spare), std::to_string(count), "run_command",
         json{{"command", line}}.dump(), json{{"command", "echo quick"}}.dump(), started, gate});
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report["unanswered"], 0);
    EXPECT_EQ(report["answered_twice"], 0);
    // Each answer is the command's output or the system's refusal.
    const json& answers = report["answers"];
    for (const auto& [text, n] : answers.items()) {
      EXPECT_TRUE(text == hi || text == refused) << text;
    }
    EXPECT_GE(answers.value(refused, 0), 1);
    if (c.some_run) {
      EXPECT_GE(answers.value(hi, 0), 1);
    } else {
      EXPECT_EQ(answers.value(hi, 0), 0);
    }
    EXPECT_EQ(answers.value(hi, 0) + answers.value(refused, 0), count);
    if (c.spare < 0) {
      // The commands stop at half the limit: the rest stays for the program.
      EXPECT_GE(report["free_during"].get<int>(), 32 - report["fds_before"].get<int>());
    }
    // Nothing is held after the burst, and the next call runs.
    EXPECT_EQ(report["quick_before"], "ok:\"quick\\n\"");
    EXPECT_EQ(report["quick_after"], "ok:\"quick\\n\"");
    EXPECT_EQ(report["fds_after"], report["fds_before"]);
  }
}

TEST(RunCommand, TheFirstCallIsAnsweredHoweverFewDescriptorsAreLeft) {
  // A call needs descriptors at each step, the child watch made by the first
  // call among them: with any number left free, from none to enough, the
  // first call gets its output or the system's refusal, and once the
  // descriptors are back the next call runs.
  const std::string hi = "ok:\"hi\\n\"";
  const std::string refused = "err:Too many open files (os error 24)";
  for (int spare = 0; spare <= 12; ++spare) {
    SCOPED_TRACE("free descriptors: " + std::to_string(spare));
    testing_support::TempDir dir;
    const json report = process_tests::run_burst(
        {"64", std::to_string(spare), "1", "run_command", json{{"command", "echo hi"}}.dump(),
         json{{"command", "echo quick"}}.dump(), (dir.path() / "started").string(),
         (dir.path() / "gate").string(), "cold"});
    ASSERT_TRUE(report.is_object());
    const json& answers = report["answers"];
    if (spare == 0) {
      EXPECT_EQ(answers, json({{refused, 1}}));
    } else if (spare == 12) {
      EXPECT_EQ(answers, json({{hi, 1}}));
    } else {
      EXPECT_TRUE(answers == json({{hi, 1}}) || answers == json({{refused, 1}})) << answers;
    }
    EXPECT_EQ(report["quick_after"], "ok:\"quick\\n\"");
  }
}

TEST(RunCommand, StandardInputIsInherited) {
  testing_support::TempDir dir;
  const auto input = dir.path() / "input";
  std::ofstream(input) << "from the application\n";
  const int saved = ::dup(STDIN_FILENO);
  ASSERT_GE(saved, 0);
  const int fd = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::dup2(fd, STDIN_FILENO), STDIN_FILENO);
  ::close(fd);
  const Answer a = run_line("read line; echo \"got: $line\"");
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, "got: from the application\n");
}

TEST(RunCommand, ChildGetsOnlyTheStandardStreams) {
  // A descriptor someone left inheritable must still not reach the child.
  const int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);
  ASSERT_EQ(::dup2(leaky, 100), 100);
  const Answer a = run_line("for f in /proc/$$/fd/*; do echo ${f##*/}; done");
  ::close(100);
  ::close(leaky);
  EXPECT_TRUE(a.ok);
  // 3 is the folder the shell lists while it lists it.
  EXPECT_EQ(a.value, "0\n1\n2\n3\n");
}

TEST(RunCommand, ChildGetsTheDefaultSigpipeAction) {
  // The application ignores SIGPIPE; a child must not inherit that.
  struct sigaction ignore = {}, old = {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old), 0);
  const Answer a = run_line("kill -PIPE $$; echo survived");
  ::sigaction(SIGPIPE, &old, nullptr);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "");
}

TEST(RunCommand, WaitingHoldsNoWorker) {
  // Far more blocked commands than the runtime has workers; a quick command
  // is still answered while they all wait on a gate.
  testing_support::TempDir dir;
  const auto gate = dir.path() / "open";
  const int n = 50;
  auto rec = CallRecorder::make();
  for (int i = 0; i < n; ++i) {
    const std::string line =
        "while [ ! -e '" + gate.string() + "' ]; do sleep 0.02; done; echo " + std::to_string(i);
    auto call = std::make_shared<shell::CommandCall>(rec->call(i, json{{"command", line}}));
    shell::start_task([call] { velloran::cmds::run_command_task(std::move(*call)); });
  }
  auto quick =
      std::make_shared<shell::CommandCall>(rec->call(1000, json{{"command", "echo quick"}}));
  shell::start_task([quick] { velloran::cmds::run_command_task(std::move(*quick)); });

  const auto a = rec->wait(1000);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->value, "quick\n");
  for (int i = 0; i < n; ++i) EXPECT_FALSE(rec->answered(i)) << i;

  std::ofstream(gate).put('\n');
  for (int i = 0; i < n; ++i) {
    const auto b = rec->wait(i);
    ASSERT_TRUE(b.has_value()) << i;
    EXPECT_TRUE(b->ok);
    EXPECT_EQ(b->count, 1);
    EXPECT_EQ(b->value, std::to_string(i) + "\n");
  }
}

// A command that closes its output but keeps running holds up no other
// command's answer: its exit is awaited, never waited for in place.
TEST(RunCommand, AChildThatClosedItsOutputAndRunsOnHoldsUpNoOtherAnswer) {
  testing_support::TempDir dir;
  const auto closed = dir.path() / "closed";
  const auto gate = dir.path() / "gate";
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  // Lets the child go, at the latest when the test ends.
  struct Gate {
    std::filesystem::path fifo;
    bool opened = false;
    bool open() {
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) return false;
      opened = ::write(fd, "go\n", 3) == 3;
      ::close(fd);
      return opened;
    }
    ~Gate() {
      if (!opened) open();
    }
  } child_gate{gate};
  auto rec = CallRecorder::make();
  const std::string line =
      "exec >&- 2>&-; : > '" + closed.string() + "'; read go < '" + gate.string() + "'; exit 3";
  auto slow = std::make_shared<shell::CommandCall>(rec->call(1, json{{"command", line}}));
  shell::start_task([slow] { velloran::cmds::run_command_task(std::move(*slow)); });
  // Its output is closed before the quick command starts.
  ASSERT_TRUE(testing_support::eventually([&] { return std::filesystem::exists(closed); }, 30s));
  auto quick = std::make_shared<shell::CommandCall>(rec->call(2, json{{"command", "echo quick"}}));
  shell::start_task([quick] { velloran::cmds::run_command_task(std::move(*quick)); });

  const auto a = rec->wait(2);
  ASSERT_TRUE(a.has_value()) << "the quick command waits for the other";
  EXPECT_EQ(a->value, "quick\n");
  EXPECT_FALSE(rec->answered(1));

  ASSERT_TRUE(child_gate.open());
  const auto b = rec->wait(1);
  ASSERT_TRUE(b.has_value());
  EXPECT_FALSE(b->ok);
  EXPECT_EQ(b->value, "");
}

TEST(RunCommand, StartFailureIsTheSystemErrorText) {
  // With no `sh` along PATH the start itself fails.
  std::string old_path;
  {
    std::unique_lock lock(velloran::env_lock());
    old_path = ::getenv("PATH");
    ::setenv("PATH", "/nonexistent-velloran-dir", 1);
  }
  const Answer a = run_line("echo hi");
  {
    std::unique_lock lock(velloran::env_lock());
    ::setenv("PATH", old_path.c_str(), 1);
  }
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "No such file or directory (os error 2)");
}

}  // namespace
