#pragma once
// The program end to end: a test build of the binary (its site address points
// at a local HTTPS server whose certificate only that build trusts) under the
// private X display and window manager, each run on a session bus of its own.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child.hpp"
#include "support/files.hpp"
#include "support/poll.hpp"
#include "support/temp_home.hpp"

// Last: Xlib's macros would clash with the test framework's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace app_run {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::Child;
using testing_support::eventually;
using testing_support::read_file;

inline constexpr const char* k_user_agent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/130.0.0.0 Safari/537.36";

// The desktop as the window manager shows it.
class Display {
 public:
  Display() : m_dpy(XOpenDisplay(nullptr)) {
    // Windows of other runs come and go during a walk: ignore their errors
    // instead of letting Xlib end the test.
    XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
  }
  ~Display() {
    if (m_dpy) XCloseDisplay(m_dpy);
  }
  explicit operator bool() const { return m_dpy != nullptr; }

  // Viewable client windows of `pid` titled `title`.
  std::vector<Window> windows_of(pid_t pid, const std::string& title) {
    std::vector<Window> found;
    walk(DefaultRootWindow(m_dpy), pid, &title, found);
    return found;
  }

  // The titles of every viewable client window of `pid`.
  std::vector<std::string> titles_of(pid_t pid) {
    std::vector<Window> found;
    walk(DefaultRootWindow(m_dpy), pid, nullptr, found);
    std::vector<std::string> titles;
    for (Window w : found) titles.push_back(window_title(w));
    return titles;
  }

  XWindowAttributes attributes(Window w) {
    XWindowAttributes a{};
    XGetWindowAttributes(m_dpy, w, &a);
    return a;
  }

  XSizeHints size_hints(Window w) {
    XSizeHints hints{};
    long supplied = 0;
    XGetWMNormalHints(m_dpy, w, &hints, &supplied);
    return hints;
  }

  // Asks the window to close, as the window manager's close button does.
  void request_close(Window w) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(m_dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(m_dpy, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(m_dpy, w, False, NoEventMask, &ev);
    XFlush(m_dpy);
  }

 private:
  // A null title matches any.
  void walk(Window w, pid_t pid, const std::string* title, std::vector<Window>& found) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(m_dpy, w, &root, &parent, &children, &n)) return;
    for (unsigned i = 0; i < n; ++i) {
      Window c = children[i];
      if (window_pid(c) == pid && (!title || window_title(c) == *title)) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(m_dpy, c, &a) && a.map_state == IsViewable) found.push_back(c);
      }
      walk(c, pid, title, found);
    }
    if (children) XFree(children);
  }

  long window_pid(Window w) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    Atom prop = XInternAtom(m_dpy, "_NET_WM_PID", False);
    if (XGetWindowProperty(m_dpy, w, prop, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data && count == 1)
      pid = *reinterpret_cast<long*>(data);
    if (data) XFree(data);
    return pid;
  }

  std::string window_title(Window w) {
    char* name = nullptr;
    std::string out;
    if (XFetchName(m_dpy, w, &name) && name) out = name;
    if (name) XFree(name);
    return out;
  }

  ::Display* m_dpy;
};

class AppRun : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test session's display";
    ASSERT_TRUE(m_display) << "cannot open the display";
    dir = m_tmp.path();
    home = dir / "home";
    fs::create_directories(home);

    // A certificate for the loopback site, made now.
    std::string cmd =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
        "-days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout '" +
        (dir / "key.pem").string() + "' -out '" + (dir / "cert.pem").string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "openssl failed";

    fs::create_directories(pages());
    port = start_server();
    ASSERT_NE(port, 0);

    // A session bus for this test alone, so that runs in parallel never
    // meet each other's single-instance guard.
    // The daemon stays in the foreground as our child, so it ends with the test.
    m_bus.emplace(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=1"},
        std::map<std::string, std::string>{}, dir / "bus.out", dir / "bus.err");
    ASSERT_TRUE(
        eventually([&] { return read_file(dir / "bus.out").find('\n') != std::string::npos; }, 30s))
        << read_file(dir / "bus.err");
    bus_address = read_file(dir / "bus.out");
    bus_address.erase(bus_address.find_last_not_of("\r\n") + 1);
  }

  void TearDown() override { m_bus.reset(); }

  fs::path site_log() const { return dir / "requests.log"; }
  // Files the servers serve by path ("/a.html" is pages()/a.html); "/" serves
  // index.html when there is one.
  fs::path pages() const { return dir / "pages"; }

  // Another server on loopback over the same pages and log: another port,
  // so another origin; `at_port` asks for one (0: any free one). Gives its
  // port, or 0.
  int start_server(bool plain_http = false, int at_port = 0) {
    const std::string n = std::to_string(m_servers.size());
    std::vector<std::string> argv{"python3",
                                  VELLORAN_TEST_SITE_SCRIPT,
                                  (dir / "cert.pem").string(),
                                  (dir / "key.pem").string(),
                                  site_log().string(),
                                  pages().string()};
    if (plain_http) argv.push_back("--plain");
    if (at_port != 0) argv.push_back("--port=" + std::to_string(at_port));
    const fs::path out = dir / ("server" + n + ".out"), err = dir / ("server" + n + ".err");
    m_servers.push_back(
        std::make_unique<Child>(argv, std::map<std::string, std::string>{}, out, err));
    if (!eventually([&] { return read_file(out).find('\n') != std::string::npos; }, 60s)) {
      ADD_FAILURE() << "the test server did not start: " << read_file(err);
      return 0;
    }
    return std::stoi(read_file(out));
  }
  fs::path data_dir() const { return home / ".local/share/com.vlr.app.desktop"; }

  // How many requests the site has had for paths starting with `prefix`.
  int requests_to(const std::string& prefix) const {
    int n = 0;
    for (const auto& r : requests()) n += r["path"].get<std::string>().starts_with(prefix);
    return n;
  }

  // The requests logged so far; a line still being written is left for the
  // next look.
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    const std::string text = read_file(site_log());
    std::istringstream in(text.substr(0, text.rfind('\n') + 1));
    for (std::string l; std::getline(in, l);)
      if (!l.empty()) out.push_back(nlohmann::json::parse(l));
    return out;
  }

  // The test build on the loopback site, in its own HOME and on this test's bus;
  // `launcher` is run with the program's path after its own arguments, to
  // start it.
  std::unique_ptr<Child> start_app(std::map<std::string, std::string> env = {}, int run = 0,
                                   std::vector<std::string> launcher = {}) {
    env.emplace("HOME", home.string());
    env["DBUS_SESSION_BUS_ADDRESS"] = bus_address;
    env["VELLORAN_TEST_SITE_HOST"] = "127.0.0.1:" + std::to_string(port);
    env["VELLORAN_TEST_SITE_CERT"] = (dir / "cert.pem").string();
    // GTK's accessibility bridge stays off, as in the rest of the test session.
    env["NO_AT_BRIDGE"] = "1";
    std::string n = std::to_string(run);
    launcher.push_back(VELLORAN_TEST_BINARY);
    return std::make_unique<Child>(launcher, env, dir / ("app" + n + ".out"),
                                   dir / ("app" + n + ".err"),
                                   std::vector<std::string>{"XDG_DATA_HOME"});
  }

  std::string app_err(int run = 0) const {
    return read_file(dir / ("app" + std::to_string(run) + ".err"));
  }

  // Waits for the one main window of the run.
  std::optional<Window> main_window(const Child& app) {
    std::vector<Window> found;
    eventually(
        [&] {
          found = m_display.windows_of(app.pid(), "Velloran");
          return !found.empty();
        },
        60s);
    if (found.size() != 1) return std::nullopt;
    return found.front();
  }

  bool requested(const std::function<bool(const nlohmann::json&)>& match) {
    return eventually(
        [&] {
          for (const auto& r : requests())
            if (match(r)) return true;
          return false;
        },
        60s);
  }

  void close_and_expect_status_0(Child& app, Window w, int run = 0) {
    m_display.request_close(w);
    auto status = app.wait(60s);
    ASSERT_TRUE(status.has_value()) << "still running after the close";
    EXPECT_EQ(*status, 0) << app_err(run);
  }

  testing_support::TempDir m_tmp;
  Display m_display;
  std::vector<std::unique_ptr<Child>> m_servers;
  std::optional<Child> m_bus;
  fs::path dir, home;
  int port = 0;
  std::string bus_address;
};

}  // namespace app_run
