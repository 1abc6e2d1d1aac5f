// SIGTERM, SIGINT and SIGHUP end the application through its normal exit,
// once; a second signal ends it at once, busy loop or not.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>

#include "support/child.hpp"
#include "support/files.hpp"
#include "support/poll.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::Child;
using testing_support::eventually;
using testing_support::read_file;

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
  // The probe in `mode`, printing to out().
  Child start(const std::string& mode) const {
    return Child({EXIT_PROBE, mode}, {}, out(), m_tmp.path() / "err");
  }
  bool printed(const std::string& text) {
    return eventually([&] { return read_file(out()) == text; }, 30s);
  }
  testing_support::TempDir m_tmp;
};

TEST_P(ExitSignal, RunsTheExitOnceAndEndsWithStatus0) {
  auto probe = start("");
  ASSERT_TRUE(printed("ready\n")) << read_file(out());
  ASSERT_EQ(::kill(probe.pid(), GetParam()), 0);
  EXPECT_EQ(probe.wait(30s), 0);
  EXPECT_EQ(read_file(out()), "ready\nexit requested\nexit\n");
}

TEST_P(ExitSignal, ASecondSignalDuringTheExitEndsAtOnce) {
  auto probe = start("block-exit");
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
  auto probe = start("block-ready");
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
