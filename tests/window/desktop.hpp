#pragma once
// The desktops the window tests run the program on: the test session's own
// (an X display with openbox, or the headless weston compositor beside it
// for the tests registered for Wayland, tools/test-session.sh), or one of a
// test's own with another screen, scale or window manager, or that takes
// pointer input from the test.

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/child.hpp"
#include "support/files.hpp"
#include "support/poll.hpp"
#include "support/temp_home.hpp"

// Last, and after the test framework in a test: Xlib's macros would clash
// with other names.
#include <X11/Xlib.h>

namespace desktop_testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

enum class Backend : std::uint8_t { X11, Wayland };

// The backend of the session desktop this test was registered for.
inline Backend session_backend() {
  const char* b = std::getenv("VELLORAN_TEST_BACKEND");
  return b && std::string_view(b) == "wayland" ? Backend::Wayland : Backend::X11;
}

inline const char* backend_name(Backend b) {
  return b == Backend::Wayland ? "wayland" : "x11";
}

// What puts a program on the session's desktop.
inline std::map<std::string, std::string> session_env() {
  if (session_backend() == Backend::Wayland) {
    const char* name = std::getenv("VELLORAN_WAYLAND_DISPLAY");
    return {{"GDK_BACKEND", "wayland"}, {"WAYLAND_DISPLAY", name ? name : ""}};
  }
  return {{"GDK_BACKEND", "x11"}};
}

// A screen in logical pixels and its scale: 1920 x 1080 at scale 2 is a
// 3840 x 2160 monitor.
struct Screen {
  int width = 1920;
  int height = 1080;
  int scale = 1;
};

// Whether a window manager has taken the X display: someone redirects the
// root window's children.
inline bool x_managed(const std::string& display) {
  ::Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  XWindowAttributes a{};
  const bool managed = XGetWindowAttributes(d, DefaultRootWindow(d), &a) &&
                       (a.all_event_masks & SubstructureRedirectMask);
  XCloseDisplay(d);
  return managed;
}

// A desktop of one test's own; everything it started ends with it.
class OwnDesktop {
 public:
  // `window_manager` runs on an X11 desktop. With `input`, a Wayland
  // compositor runs on an X display of its own, from which it takes the
  // pointer input the test gives there (x_display()).
  OwnDesktop(Backend backend, Screen screen,
             std::vector<std::string> window_manager = {"openbox", "--sm-disable"},
             bool input = false)
      : m_backend(backend), m_screen(screen) {
    const bool needs_x = backend == Backend::X11 || input;
    if (needs_x) {
      const int scale = backend == Backend::X11 ? screen.scale : 1;
      const std::string size = std::to_string(screen.width * scale) + "x" +
                               std::to_string(screen.height * scale) + "x24";
      // The display's number comes on the server's standard output.
      m_xvfb = std::make_unique<testing_support::Child>(
          std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0", size, "-nolisten",
                                   "tcp", "-noreset"},
          std::map<std::string, std::string>{}, m_dir.path() / "xvfb.out",
          m_dir.path() / "xvfb.err");
      if (!testing_support::eventually([&] { return read().find('\n') != std::string::npos; }, 60s))
        return;
      m_x_display = ":" + read().substr(0, read().find('\n'));
    }
    if (backend == Backend::X11) {
      m_wm = std::make_unique<testing_support::Child>(
          window_manager, std::map<std::string, std::string>{{"DISPLAY", m_x_display}},
          m_dir.path() / "wm.out", m_dir.path() / "wm.err");
      m_ok = testing_support::eventually([&] { return x_managed(m_x_display); }, 60s);
      return;
    }
    static std::atomic<int> counter{0};
    m_socket = "velloran-test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    std::vector<std::string> argv{"weston", "--socket=" + m_socket,
                                  "--width=" + std::to_string(screen.width),
                                  "--height=" + std::to_string(screen.height), "--idle-time=0"};
    std::map<std::string, std::string> env;
    if (input) {
      argv.insert(argv.begin() + 1, {"--backend=x11-backend.so", "--use-pixman"});
      env["DISPLAY"] = m_x_display;
    } else {
      argv.insert(argv.begin() + 1,
                  {"--backend=headless-backend.so", "--scale=" + std::to_string(screen.scale)});
    }
    m_weston = std::make_unique<testing_support::Child>(argv, env, m_dir.path() / "weston.out",
                                                        m_dir.path() / "weston.err");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime) return;
    m_ok = testing_support::eventually([&] { return fs::is_socket(fs::path(runtime) / m_socket); },
                                       60s);
  }

  ~OwnDesktop() {
    // The compositor removes its socket when asked to end.
    for (auto* c : {m_weston.get(), m_wm.get(), m_xvfb.get()}) {
      if (!c) continue;
      ::kill(c->pid(), SIGTERM);
      c->wait(10s);
    }
  }

  bool ok() const { return m_ok; }
  Backend backend() const { return m_backend; }
  const Screen& screen() const { return m_screen; }
  // The X display the desktop is, or the one its compositor runs on.
  const std::string& x_display() const { return m_x_display; }
  std::string logs() const {
    std::string out;
    for (const char* f : {"xvfb.err", "wm.err", "weston.err"})
      out += testing_support::read_file(m_dir.path() / f);
    return out;
  }

  // What puts a program on this desktop.
  std::map<std::string, std::string> env() const {
    if (m_backend == Backend::X11) {
      return {{"GDK_BACKEND", "x11"},
              {"DISPLAY", m_x_display},
              {"GDK_SCALE", std::to_string(m_screen.scale)}};
    }
    return {{"GDK_BACKEND", "wayland"}, {"WAYLAND_DISPLAY", m_socket}};
  }

 private:
  std::string read() const { return testing_support::read_file(m_dir.path() / "xvfb.out"); }

  Backend m_backend;
  Screen m_screen;
  testing_support::TempDir m_dir;
  std::unique_ptr<testing_support::Child> m_xvfb, m_wm, m_weston;
  std::string m_x_display, m_socket;
  bool m_ok = false;
};

}  // namespace desktop_testing
