// The guard across real processes: the probe program sets it up as the
// application does, with the real command line, working directory and exit.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "harness.hpp"
#include "shell/single_instance.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace std::chrono_literals;
using si_test::BusClient;
using si_test::Child;

class GuardProcess : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      GTEST_SKIP() << "needs a session bus: run under tools/test-session.sh";
    m_bus = std::make_unique<BusClient>();
    m_id = si_test::unique_identifier("proc");
    m_name = shell::single_instance_names(m_id).bus_name;
  }

  Child::Launch probe(std::vector<std::string> extra = {}) const {
    Child::Launch s;
    s.argv = {PROBE_PATH, m_id};
    s.argv.insert(s.argv.end(), extra.begin(), extra.end());
    return s;
  }

  // Starts the first copy and waits until it serves.
  std::unique_ptr<Child> start_owner() {
    auto owner = std::make_unique<Child>(probe());
    EXPECT_EQ(owner->read_line(10s), "running") << owner->stderr_text();
    EXPECT_TRUE(m_bus->owner_of(m_name).has_value());
    return owner;
  }

  std::unique_ptr<BusClient> m_bus;
  std::string m_id;
  std::string m_name;
};

TEST_F(GuardProcess, LaterLaunchHandsOverItsCommandLineAndDirectoryAndExitsSilently) {
  auto owner = start_owner();
  testing_support::TempDir dir;
  auto how = probe({"one", "two words", "bad\xff"});
  how.cwd = dir.path();
  Child later(how);
  EXPECT_EQ(later.wait_exit(10s), 0);
  EXPECT_EQ(later.read_rest(1s), "");
  EXPECT_EQ(later.stderr_text(), "");

  auto line = owner->read_line(5s);
  ASSERT_TRUE(line);
  auto j = nlohmann::json::parse(*line);
  EXPECT_EQ(j["argv"], nlohmann::json({PROBE_PATH, m_id, "one", "two words", "bad\xef\xbf\xbd"}));
  EXPECT_EQ(j["cwd"], std::filesystem::canonical(dir.path()).string());
}

TEST_F(GuardProcess, LaterLaunchAgainstAFrozenCopyEndsAndSaysWhy) {
  auto owner = start_owner();
  ASSERT_EQ(::kill(owner->pid(), SIGSTOP), 0);
  Child later(probe());
  const auto status = later.wait_exit(20s);
  ::kill(owner->pid(), SIGCONT);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(later.read_rest(1s), "");
  EXPECT_EQ(later.stderr_text(),
            "The running copy did not answer within 3000 ms, so its window was not brought "
            "forward.\n");
  // The call was queued, not lost: the thawed copy still receives it.
  auto line = owner->read_line(5s);
  ASSERT_TRUE(line);
  EXPECT_EQ(nlohmann::json::parse(*line)["argv"], nlohmann::json({PROBE_PATH, m_id}));
}

TEST_F(GuardProcess, RemovedWorkingDirectoryIsHandedOverAsEmptyText) {
  auto owner = start_owner();
  testing_support::TempDir parent;
  const auto gone = parent.path() / "gone";
  std::filesystem::create_directory(gone);
  auto how = probe();
  how.cwd = gone;
  how.env = {{"PROBE_REMOVE_CWD", "1"}};
  Child later(how);
  EXPECT_EQ(later.wait_exit(10s), 0) << later.stderr_text();
  auto line = owner->read_line(5s);
  ASSERT_TRUE(line);
  EXPECT_EQ(nlohmann::json::parse(*line)["cwd"], "");
}

TEST_F(GuardProcess, NameIsFreeAgainAfterTheOwnerEnds) {
  {
    auto owner = start_owner();
    owner->close_stdin();
    EXPECT_EQ(owner->read_line(5s), "released");
    EXPECT_EQ(owner->wait_exit(5s), 0);
  }
  EXPECT_FALSE(m_bus->owner_of(m_name).has_value());
  // An owner killed without its exit hook frees the name as well.
  auto next = start_owner();
  ::kill(next->pid(), SIGKILL);
  next->wait_exit(5s);
  EXPECT_TRUE(si_test::eventually([&] { return !m_bus->owner_of(m_name); }));
  auto third = start_owner();
  third->close_stdin();
  EXPECT_EQ(third->wait_exit(5s), 0);
}

TEST_F(GuardProcess, TwoLaunchesAtTheSameMomentGiveExactlyOneOwner) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    Child a(probe()), b(probe());
    // Whichever ends is the later launch; the other serves until told.
    ASSERT_TRUE(si_test::eventually([&] { return a.wait_exit(0ms) || b.wait_exit(0ms); }, 10s))
        << a.stderr_text() << b.stderr_text();
    const bool a_ended = a.wait_exit(0ms).has_value();
    Child& later = a_ended ? a : b;
    Child& owner = a_ended ? b : a;
    EXPECT_EQ(later.wait_exit(0ms), 0);
    EXPECT_EQ(later.read_rest(1s), "");
    EXPECT_FALSE(owner.wait_exit(200ms).has_value()) << "both launches ended";
    // The owner says it runs and got the later launch's call, in either
    // order: the call may arrive before set-up has returned.
    std::vector<std::string> lines;
    for (int i = 0; i < 2; ++i)
      if (auto line = owner.read_line(5s)) lines.push_back(*line);
    ASSERT_EQ(lines.size(), 2u);
    const auto running = std::find(lines.begin(), lines.end(), "running");
    ASSERT_NE(running, lines.end());
    const std::string call = lines[running == lines.begin() ? 1 : 0];
    EXPECT_EQ(nlohmann::json::parse(call)["argv"], nlohmann::json({PROBE_PATH, m_id}));
    owner.close_stdin();
    EXPECT_EQ(owner.read_line(5s), "released");
    EXPECT_EQ(owner.wait_exit(5s), 0);
  }
}

}  // namespace
