// SIGTERM, SIGINT and SIGHUP end the application through its normal exit,
// once; a second signal ends it at once, busy loop or not.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>

#include "support/files.hpp"
#include "support/poll.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::eventually;
using testing_support::read_file;

class Probe {
 public:
  Probe(const std::string& mode, const fs::path& out) {
    m_pid = ::fork();
    if (m_pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, STDOUT_FILENO);
      ::execl(EXIT_PROBE, "exit_probe", mode.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Probe() {
    if (!m_status) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
  }
  pid_t pid() const { return m_pid; }
  // The exit status, or -signal; none while it runs.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    eventually(
        [&] {
          int st = 0;
          if (::waitpid(m_pid, &st, WNOHANG) == m_pid)
            m_status = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
          return m_status.has_value();
        },
        limit);
    return m_status;
  }

 private:
  pid_t m_pid = -1;
  std::optional<int> m_status;
};

// Whether a signal sent to the whole process waits for delivery.
bool signal_pending(pid_t pid) {
  std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("ShdPnd:")) return line.find_first_not_of("0", 8) != std::string::npos;
  return true;
}

class ExitSignal : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test session's display";
  }
  fs::path out() const { return m_tmp.path() / "out"; }
  bool printed(const std::string& text) {
    return eventually([&] { return read_file(out()) == text; }, 30s);
  }
  testing_support::TempDir m_tmp;
};

TEST_P(ExitSignal, RunsTheExitOnceAndEndsWithStatus0) {
  Probe probe("", out());
  ASSERT_TRUE(printed("ready\n")) << read_file(out());
  ASSERT_EQ(::kill(probe.pid(), GetParam()), 0);
  EXPECT_EQ(probe.wait(30s), 0);
  EXPECT_EQ(read_file(out()), "ready\nexit requested\nexit\n");
}

TEST_P(ExitSignal, ASecondSignalDuringTheExitEndsAtOnce) {
  Probe probe("block-exit", out());
  ASSERT_TRUE(printed("ready\n")) << read_file(out());
  ASSERT_EQ(::kill(probe.pid(), GetParam()), 0);
  ASSERT_TRUE(printed("ready\nexit requested\nexit\n")) << read_file(out());
  EXPECT_FALSE(probe.wait(0ms).has_value());
  ASSERT_EQ(::kill(probe.pid(), SIGTERM), 0);
  EXPECT_EQ(probe.wait(30s), -SIGTERM);
  EXPECT_EQ(read_file(out()), "ready\nexit requested\nexit\n");
}

// The loop never comes back to see the first signal; the second still ends
// the program.
TEST_P(ExitSignal, ASecondSignalEndsABusyLoopAtOnce) {
  Probe probe("block-ready", out());
  ASSERT_TRUE(printed("ready\n")) << read_file(out());
  ASSERT_EQ(::kill(probe.pid(), GetParam()), 0);
  // Delivered, and so handled, before the second is sent: two signals
  // pending at once would merge or come in the kernel's order.
  ASSERT_TRUE(eventually([&] { return !signal_pending(probe.pid()); }, 30s));
  ASSERT_EQ(::kill(probe.pid(), SIGINT), 0);
  EXPECT_EQ(probe.wait(30s), -SIGINT);
  EXPECT_EQ(read_file(out()), "ready\n");
}

INSTANTIATE_TEST_SUITE_P(Signals, ExitSignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

}  // namespace
