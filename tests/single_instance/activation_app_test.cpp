// The program end to end: a test build whose site is a closed loopback port,
// run twice on a private display with openbox and a private session bus.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>

#include "harness.hpp"

namespace {

using namespace std::chrono_literals;
using si_test::BusClient;
using si_test::Child;
using si_test::eventually;
using si_test::PrivateDesktop;

constexpr const char* kBusName = "org.com_vlr_app_desktop.SingleInstance";
constexpr const char* kObjectPath = "/org/com_vlr_app_desktop/SingleInstance";

// A loopback port that refuses connections for as long as the object lives:
// bound, never listening.
class ClosedPort {
 public:
  ClosedPort() : m_fd(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("cannot reserve a loopback port");
    m_port = ntohs(a.sin_port);
  }
  ~ClosedPort() { ::close(m_fd); }
  int port() const { return m_port; }

 private:
  int m_fd;
  int m_port = 0;
};

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

class Activation : public testing::Test {
 protected:
  void SetUp() override {
    try {
      m_desktop = std::make_unique<PrivateDesktop>();
    } catch (const std::exception& e) {
      GTEST_SKIP() << e.what();
    }
  }

  std::unique_ptr<Child> launch() {
    Child::Launch s;
    s.argv = {VELLORAN_ACTIVATION_APP};
    s.env = {{"DISPLAY", m_desktop->display()},
             {"DBUS_SESSION_BUS_ADDRESS", m_desktop->bus_address()},
             {"VELLORAN_TEST_SITE_HOST", "127.0.0.1:" + std::to_string(m_port.port())},
             {"GDK_BACKEND", "x11"},
             {"NO_AT_BRIDGE", "1"},
             {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}};
    return std::make_unique<Child>(s);
  }

  // The program's visible main windows (both conditions: xdotool's default
  // is either).
  std::vector<std::string> windows_of(const Child& app) const {
    return words(m_desktop->run("xdotool search --all --onlyvisible --pid " +
                                std::to_string(app.pid()) + " --name '^Velloran$'"));
  }

  std::optional<std::string> main_window(const Child& app) const {
    std::vector<std::string> found;
    eventually([&] { return !(found = windows_of(app)).empty(); }, 60s);
    if (found.size() != 1) return std::nullopt;
    return found.front();
  }

  std::string active_window() const {
    auto w = words(m_desktop->run("xdotool getactivewindow"));
    return w.empty() ? "" : w[0];
  }

  bool iconic(const std::string& w) const {
    return m_desktop->run("xprop -id " + w + " WM_STATE").find("Iconic") != std::string::npos;
  }

  // Starts another program's window, which takes the focus from `w`; null
  // when the focus never moved. The window goes with the returned child.
  std::unique_ptr<Child> cover(const std::string& w) {
    auto other = std::make_unique<Child>(
        Child::Launch{{si_test::find_program("xmessage"), "-geometry", "600x400+0+0", "cover"},
                      {},
                      {{"DISPLAY", m_desktop->display()}}});
    const bool moved = eventually(
        [&] {
          auto a = active_window();
          return !a.empty() && a != w;
        },
        10s);
    return moved ? std::move(other) : nullptr;
  }

  // Windows the window manager manages on this display.
  std::size_t client_count() const {
    std::string list = m_desktop->run("xprop -root _NET_CLIENT_LIST");
    std::size_t n = 0;
    for (std::size_t at = list.find("0x"); at != std::string::npos; at = list.find("0x", at + 2))
      ++n;
    return n;
  }

  // Launches the program again and expects it to hand over: status 0, soon,
  // silently, with no window of its own.
  void expect_hand_over() {
    const std::size_t before = client_count();
    auto later = launch();
    EXPECT_EQ(later->wait_exit(15s), 0) << later->stderr_text();
    EXPECT_EQ(later->read_rest(1s), "");
    EXPECT_EQ(later->stderr_text(), "");
    EXPECT_EQ(client_count(), before);
  }

  std::unique_ptr<PrivateDesktop> m_desktop;
  ClosedPort m_port;
};

TEST_F(Activation, LaterLaunchRestoresAndFocusesTheMinimizedWindow) {
  auto first = launch();
  auto w = main_window(*first);
  ASSERT_TRUE(w) << first->stderr_text();
  ASSERT_TRUE(eventually([&] { return active_window() == *w; }, 10s));

  m_desktop->run("xdotool windowminimize --sync " + *w);
  ASSERT_TRUE(eventually([&] { return iconic(*w); }, 5s));

  expect_hand_over();
  EXPECT_TRUE(eventually([&] { return !iconic(*w) && active_window() == *w; }, 10s))
      << "iconic: " << iconic(*w) << " active: " << active_window();
  EXPECT_EQ(windows_of(*first).size(), 1u);
  EXPECT_EQ(first->stderr_text().find("panicked"), std::string::npos) << first->stderr_text();
}

TEST_F(Activation, LaterLaunchBringsACoveredWindowForward) {
  auto first = launch();
  auto w = main_window(*first);
  ASSERT_TRUE(w) << first->stderr_text();
  ASSERT_TRUE(eventually([&] { return active_window() == *w; }, 10s));

  // Another program's window takes the focus.
  const auto other = cover(*w);
  ASSERT_TRUE(other);

  expect_hand_over();
  EXPECT_TRUE(eventually([&] { return active_window() == *w; }, 10s));
}

TEST_F(Activation, TwoLaunchesAtTheSameMomentGiveExactlyOneWindow) {
  auto a = launch();
  auto b = launch();
  std::optional<int> status;
  Child* survivor = nullptr;
  ASSERT_TRUE(eventually(
      [&] {
        if ((status = a->wait_exit(0ms))) survivor = b.get();
        if (!survivor && (status = b->wait_exit(0ms))) survivor = a.get();
        return survivor != nullptr;
      },
      30s));
  EXPECT_EQ(status, 0);
  auto w = main_window(*survivor);
  ASSERT_TRUE(w) << survivor->stderr_text();
  EXPECT_EQ(client_count(), 1u);
  EXPECT_FALSE(survivor->wait_exit(0ms).has_value());
}

// A call while the first copy is still starting may find no window yet: it is
// answered all the same, and start-up goes on.
TEST_F(Activation, CallDuringStartUpIsAnsweredAndStartUpGoesOn) {
  auto first = launch();
  BusClient bus(m_desktop->bus_address());
  ASSERT_TRUE(eventually([&] { return bus.owner_of(kBusName).has_value(); }, 30s));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), kBusName, kObjectPath, "org.SingleInstance.DBus", "ExecuteCallback",
      g_variant_new("(^ass)", std::vector<const char*>{"x", nullptr}.data(), "/"), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  EXPECT_NE(reply, nullptr) << (error ? error->message : "");
  if (reply) g_variant_unref(reply);
  if (error) g_error_free(error);

  auto w = main_window(*first);
  ASSERT_TRUE(w) << first->stderr_text();
  const std::string err = first->stderr_text();
  if (!err.empty()) {
    EXPECT_EQ(err,
              "thread 'single-instance' panicked at src/utils/init:124:14:\n"
              "Sorry, no window found\n");
  }
}

// The real shell and activation callback with windows other than the usual
// main window.
class ActivationWithoutMainWindow : public Activation {
 protected:
  std::unique_ptr<Child> start(const std::string& windows) {
    Child::Launch s;
    s.argv = {ACTIVATION_PROBE};
    s.env = {{"DISPLAY", m_desktop->display()},
             {"DBUS_SESSION_BUS_ADDRESS", m_desktop->bus_address()},
             {"ACTIVATION_WINDOWS", windows},
             {"GDK_BACKEND", "x11"},
             {"NO_AT_BRIDGE", "1"},
             {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}};
    auto app = std::make_unique<Child>(s);
    EXPECT_EQ(app->read_line(60s), "ready") << app->stderr_text();
    return app;
  }

  // What any session-bus client may do; true when answered without error.
  bool call_guard() {
    BusClient bus(m_desktop->bus_address());
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), kBusName, kObjectPath, "org.SingleInstance.DBus", "ExecuteCallback",
        g_variant_new("(^ass)", std::vector<const char*>{"app", nullptr}.data(), "/"), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    return reply != nullptr;
  }

  std::vector<std::string> visible_windows(const Child& app, const std::string& title) const {
    return words(m_desktop->run("xdotool search --all --onlyvisible --pid " +
                                std::to_string(app.pid()) + " --name '^" + title + "$'"));
  }

  // Has the probe show one more window and waits until the window manager
  // shows it: by then it has carried out what the probe asked of it before.
  bool marked(Child& app) {
    const std::size_t before = visible_windows(app, "Marker").size();
    app.write_line("mark");
    return eventually([&] { return visible_windows(app, "Marker").size() == before + 1; }, 30s);
  }
};

TEST_F(ActivationWithoutMainWindow, HiddenMainWindowStaysHidden) {
  auto app = start("hidden");
  EXPECT_TRUE(call_guard());
  EXPECT_TRUE(call_guard());
  // Requests are carried out on the loop after the answer.
  ASSERT_TRUE(marked(*app)) << app->stderr_text();
  EXPECT_TRUE(visible_windows(*app, "Hidden").empty());
  EXPECT_EQ(app->stderr_text().find("panicked"), std::string::npos) << app->stderr_text();
}

TEST_F(ActivationWithoutMainWindow, AnotherWindowIsFocusedButNotUnminimized) {
  auto app = start("other");
  std::vector<std::string> found;
  ASSERT_TRUE(
      eventually([&] { return (found = visible_windows(*app, "Other")).size() == 1; }, 30s));
  const std::string w = found[0];

  const auto other = cover(w);
  ASSERT_TRUE(other);
  EXPECT_TRUE(call_guard());
  EXPECT_TRUE(eventually([&] { return active_window() == w; }, 10s));

  m_desktop->run("xdotool windowminimize --sync " + w);
  ASSERT_TRUE(eventually([&] { return iconic(w); }, 5s));
  EXPECT_TRUE(call_guard());
  ASSERT_TRUE(marked(*app)) << app->stderr_text();
  EXPECT_TRUE(iconic(w));
  EXPECT_EQ(app->stderr_text().find("panicked"), std::string::npos) << app->stderr_text();
}

TEST_F(ActivationWithoutMainWindow, NoWindowIsReportedAndTheCallStillAnswered) {
  auto app = start("none");
  EXPECT_TRUE(call_guard());
  EXPECT_TRUE(call_guard());
  const std::string report =
      "thread 'single-instance' panicked at src/utils/init:124:14:\nSorry, no window found\n";
  EXPECT_TRUE(eventually([&] { return app->stderr_text() == report + report; }, 5s))
      << app->stderr_text();
  EXPECT_FALSE(app->wait_exit(0ms).has_value()) << "the program keeps running";
}

}  // namespace
