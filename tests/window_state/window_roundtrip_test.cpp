// The program under a real window manager: geometry that the user gives
// the main window comes back at the next start. Needs a display (run through
// tools/test-session.sh); each run of the program gets its own session bus
// and data folder.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/files.hpp"
#include "support/poll.hpp"
#include "support/temp_home.hpp"

// Last: Xlib defines short macro names.
#include "window/desktop.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
namespace fs = std::filesystem;

struct Geometry {
  int frame_x = 0, frame_y = 0;    // the frame's top-left
  unsigned width = 0, height = 0;  // the client (inner) size
  bool operator==(const Geometry&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Geometry& g) {
  return o << "frame (" << g.frame_x << "," << g.frame_y << ") client " << g.width << "x"
           << g.height;
}

class XSession {
 public:
  explicit XSession(const char* display = nullptr) : m_d(XOpenDisplay(display)) {
    // Windows of other programs come and go while we look at them.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~XSession() {
    if (m_d) XCloseDisplay(m_d);
  }
  bool ok() const { return m_d != nullptr; }
  Atom atom(const char* name) { return XInternAtom(m_d, name, False); }
  Window root() { return DefaultRootWindow(m_d); }

  std::vector<unsigned long> property(Window w, const char* name, Atom type) {
    Atom actual;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(m_d, w, atom(name), 0, 1024, False, type, &actual, &format, &n, &after,
                           &data) == Success &&
        data) {
      if (format == 32) {
        auto* v = reinterpret_cast<unsigned long*>(data);
        out.assign(v, v + n);
      }
      XFree(data);
    }
    return out;
  }

  // The managed, viewable client window of a process below `ancestor`.
  std::optional<Window> client_of(pid_t ancestor) {
    for (unsigned long w : property(root(), "_NET_CLIENT_LIST", XA_WINDOW)) {
      auto pid = property(w, "_NET_WM_PID", XA_CARDINAL);
      if (pid.empty() || !descends_from(static_cast<pid_t>(pid[0]), ancestor)) continue;
      XWindowAttributes a;
      if (XGetWindowAttributes(m_d, w, &a) && a.map_state == IsViewable) return w;
    }
    return std::nullopt;
  }

  Geometry geometry(Window w) {
    XSync(m_d, False);
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(m_d, w, root(), 0, 0, &x, &y, &child);
    XWindowAttributes a;
    XGetWindowAttributes(m_d, w, &a);
    auto ext = property(w, "_NET_FRAME_EXTENTS", XA_CARDINAL);  // left, right, top, bottom
    long left = ext.size() == 4 ? static_cast<long>(ext[0]) : 0;
    long top = ext.size() == 4 ? static_cast<long>(ext[2]) : 0;
    return {x - static_cast<int>(left), y - static_cast<int>(top), static_cast<unsigned>(a.width),
            static_cast<unsigned>(a.height)};
  }

  // The frame's widths around the client: left, right, top, bottom.
  std::vector<unsigned long> frame_extents(Window w) {
    return property(w, "_NET_FRAME_EXTENTS", XA_CARDINAL);
  }

  // Asks the window manager to take a state away, as a pager would.
  void remove_state(Window w, const char* state) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = atom("_NET_WM_STATE");
    e.xclient.format = 32;
    e.xclient.data.l[0] = 0;  // remove
    e.xclient.data.l[1] = static_cast<long>(atom(state));
    e.xclient.data.l[3] = 2;
    send_to_root(e);
  }

  // The maximum size the window asks for, or nothing.
  std::optional<std::pair<int, int>> max_size(Window w) {
    XSizeHints hints{};
    long supplied = 0;
    if (!XGetWMNormalHints(m_d, w, &hints, &supplied) || !(hints.flags & PMaxSize))
      return std::nullopt;
    return std::pair{hints.max_width, hints.max_height};
  }

  bool has_state(Window w, const char* state) {
    Atom a = atom(state);
    for (unsigned long s : property(w, "_NET_WM_STATE", XA_ATOM))
      if (s == a) return true;
    return false;
  }

  // As a user or pager would: the window manager moves the frame there.
  void move_resize(Window w, int frame_x, int frame_y, unsigned width, unsigned height) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = atom("_NET_MOVERESIZE_WINDOW");
    e.xclient.format = 32;
    // North-west gravity, x, y, width and height given, from a pager.
    e.xclient.data.l[0] = 1 | (1 << 8) | (1 << 9) | (1 << 10) | (1 << 11) | (2 << 12);
    e.xclient.data.l[1] = frame_x;
    e.xclient.data.l[2] = frame_y;
    e.xclient.data.l[3] = width;
    e.xclient.data.l[4] = height;
    send_to_root(e);
  }

  // The window manager asks the program to close the window.
  void close(Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = atom("_NET_CLOSE_WINDOW");
    e.xclient.format = 32;
    e.xclient.data.l[0] = CurrentTime;
    e.xclient.data.l[1] = 2;
    send_to_root(e);
  }

  std::vector<unsigned long> work_area() {
    auto v = property(root(), "_NET_WORKAREA", XA_CARDINAL);
    if (v.size() >= 4) return {v[0], v[1], v[2], v[3]};
    Screen* s = DefaultScreenOfDisplay(m_d);
    return {0, 0, static_cast<unsigned long>(s->width), static_cast<unsigned long>(s->height)};
  }

 private:
  static bool descends_from(pid_t pid, pid_t ancestor) {
    for (int depth = 0; pid > 1 && depth < 16; ++depth) {
      if (pid == ancestor) return true;
      const std::string s = testing_support::read_file("/proc/" + std::to_string(pid) + "/stat");
      auto close = s.rfind(')');
      if (close == std::string::npos) return false;
      std::istringstream rest(s.substr(close + 2));
      char state;
      pid_t ppid = 0;
      rest >> state >> ppid;
      pid = ppid;
    }
    return pid == ancestor;
  }

  void send_to_root(XEvent& e) {
    XSendEvent(m_d, root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(m_d);
  }

  Display* m_d;
};

// Polls every 50 ms: settled_geometry counts unchanged polls. The deadline
// is for a loaded machine, where a program start can take many seconds.
template <class Pred>
bool wait_for(Pred pred, std::chrono::milliseconds limit = 90s) {
  return testing_support::eventually(pred, limit, 50ms);
}

// Geometry once it has stopped changing.
Geometry settled_geometry(XSession& x, Window w) {
  Geometry last = x.geometry(w);
  int same = 0;
  wait_for([&] {
    Geometry g = x.geometry(w);
    same = g == last ? same + 1 : 0;
    last = g;
    return same >= 6;
  });
  return last;
}

// The program's store file under `home` (its XDG_DATA_HOME is home/data).
fs::path store_path(const fs::path& home) {
  return home / "data/com.vlr.app.desktop/app_data.json";
}

// One run of the program, in its own process group with its own session bus.
class Program {
 public:
  explicit Program(const fs::path& home, const std::string& display = {},
                   const std::vector<std::pair<std::string, std::string>>& env = {}) {
    m_pid = ::fork();
    if (m_pid == 0) {
      ::setpgid(0, 0);
      // A test that dies takes its program with it.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      setenv("HOME", home.c_str(), 1);
      setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
      ::execlp("dbus-run-session", "dbus-run-session", "--", VELLORAN_BINARY,
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Here too, so that the group exists before the destructor signals it,
    // whichever process runs first.
    if (m_pid > 0) ::setpgid(m_pid, m_pid);
  }
  ~Program() {
    if (m_pid > 0 && !m_reaped) {
      ::kill(-m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
  }
  pid_t pid() const { return m_pid; }

  // The exit status, or nothing when it does not end in time.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = 90s) {
    std::optional<int> code;
    wait_for(
        [&] {
          int status = 0;
          if (::waitpid(m_pid, &status, WNOHANG) != m_pid) return false;
          m_reaped = true;
          code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          return true;
        },
        limit);
    return code;
  }

 private:
  pid_t m_pid = -1;
  bool m_reaped = false;
};

class WindowRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !x.ok()) GTEST_SKIP() << "needs a display";
  }

  fs::path store_file() const { return store_path(home.path()); }

  void seed(const std::string& text) { testing_support::write_file(store_file(), text); }

  json stored() {
    std::ifstream in(store_file(), std::ios::binary);
    return json::parse(in, nullptr, false);
  }

  Window main_window(Program& p) {
    std::optional<Window> w;
    EXPECT_TRUE(wait_for([&] { return (w = x.client_of(p.pid())).has_value(); }))
        << "the main window did not appear";
    return w.value_or(0);
  }

  Geometry settled(Window w) { return settled_geometry(x, w); }

  void close_and_expect_clean_exit(Program& p, Window w) {
    x.close(w);
    auto status = p.wait_exit();
    ASSERT_TRUE(status.has_value()) << "the program did not end after its window was closed";
    EXPECT_EQ(*status, 0);
  }

  testing_support::TempDir home;
  XSession x;
};

// Each start restores what the user made of the window in the run before.
TEST_F(WindowRoundTrip, MovedAndResizedWindowComesBackOverThreeRuns) {
  const Geometry targets[] = {{130, 110, 900, 640}, {417, 233, 1010, 700}, {61, 45, 720, 520}};
  std::optional<Geometry> expected;
  for (int run = 0; run <= 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    Program p(home.path());
    Window w = main_window(p);
    ASSERT_NE(w, 0u);
    Geometry restored = settled(w);
    if (expected) {
      EXPECT_EQ(restored, *expected);
    }
    if (run == 3) {
      close_and_expect_clean_exit(p, w);
      break;
    }

    const Geometry& t = targets[run];
    x.move_resize(w, t.frame_x, t.frame_y, t.width, t.height);
    ASSERT_TRUE(wait_for([&] {
      Geometry g = x.geometry(w);
      return g.width == t.width && g.height == t.height && g.frame_x == t.frame_x &&
             g.frame_y == t.frame_y;
    })) << "the window manager did not apply "
        << t << ", window at " << x.geometry(w);
    expected = settled(w);
    // The program has seen the last configure once its delayed save holds it.
    EXPECT_TRUE(wait_for([&] {
      json s = stored();
      return s.is_object() &&
             s["window_position"] == json({{"x", expected->frame_x}, {"y", expected->frame_y}}) &&
             s["window_size"] == json({{"height", expected->height}, {"width", expected->width}});
    })) << "the program did not store "
        << *expected;
    close_and_expect_clean_exit(p, w);

    json s = stored();
    ASSERT_TRUE(s.is_object()) << "no valid store file";
    EXPECT_EQ(s["window_position"], json({{"x", expected->frame_x}, {"y", expected->frame_y}}));
    EXPECT_EQ(s["window_size"], json({{"height", expected->height}, {"width", expected->width}}));
    EXPECT_EQ(s["maximized"], false);
    EXPECT_EQ(s["fullscreen"], false);
  }
}

TEST_F(WindowRoundTrip, SeededMaximizedStartsMaximized) {
  seed(R"({"maximized":true,"window_size":{"width":700,"height":500}})");
  Program p(home.path());
  Window w = main_window(p);
  ASSERT_NE(w, 0u);
  EXPECT_TRUE(wait_for([&] {
    return x.has_state(w, "_NET_WM_STATE_MAXIMIZED_VERT") &&
           x.has_state(w, "_NET_WM_STATE_MAXIMIZED_HORZ");
  }));
  EXPECT_FALSE(x.has_state(w, "_NET_WM_STATE_FULLSCREEN"));
  close_and_expect_clean_exit(p, w);
  // The size from before maximizing stays stored.
  EXPECT_EQ(stored()["window_size"], json({{"height", 500}, {"width", 700}}));
  EXPECT_EQ(stored()["maximized"], true);
}

TEST_F(WindowRoundTrip, SeededFullscreenCoversTheScreen) {
  seed(R"({"fullscreen":true,"maximized":true})");
  Program p(home.path());
  Window w = main_window(p);
  ASSERT_NE(w, 0u);
  EXPECT_TRUE(wait_for([&] { return x.has_state(w, "_NET_WM_STATE_FULLSCREEN"); }));
  // Fullscreen is applied alone: no maximize request with it.
  EXPECT_FALSE(x.has_state(w, "_NET_WM_STATE_MAXIMIZED_VERT"));
  Geometry g;
  EXPECT_TRUE(wait_for([&] {
    g = x.geometry(w);
    return g.frame_x == 0 && g.frame_y == 0 && g.width == 1920 && g.height == 1080;
  })) << g;
  close_and_expect_clean_exit(p, w);
  EXPECT_EQ(stored()["fullscreen"], true);
}

TEST_F(WindowRoundTrip, PositionOutOfReachIsCentredAndAReachableOneKept) {
  seed(R"({"window_position":{"x":5000,"y":4000}})");
  {
    Program p(home.path());
    Window w = main_window(p);
    ASSERT_NE(w, 0u);
    Geometry g = settled(w);
    auto area = x.work_area();
    const long cx = static_cast<long>(area[0] + area[2] / 2);
    const long cy = static_cast<long>(area[1] + area[3] / 2);
    EXPECT_LE(std::labs(g.frame_x + static_cast<long>(g.width) / 2 - cx), 30) << g;
    EXPECT_LE(std::labs(g.frame_y + static_cast<long>(g.height) / 2 - cy), 30) << g;
    close_and_expect_clean_exit(p, w);
  }
  // Mostly off the right edge, but part of the title bar is on the screen.
  seed(R"({"window_position":{"x":1800,"y":300}})");
  {
    Program p(home.path());
    Window w = main_window(p);
    ASSERT_NE(w, 0u);
    Geometry g = settled(w);
    // Not centred; the window manager may pull the rest of it onto the screen.
    EXPECT_GE(g.frame_x, 1800 - static_cast<int>(g.width)) << g;
    EXPECT_EQ(g.frame_y, 300) << g;
    close_and_expect_clean_exit(p, w);
  }
}

// The frame, not only the client area, is centred in the work area, and the
// window appears there: it is not moved once the frame is known.
TEST_F(WindowRoundTrip, FirstStartCentresTheFrameInTheWorkArea) {
  Program p(home.path());
  Window w = main_window(p);
  ASSERT_NE(w, 0u);
  const Geometry first = x.geometry(w);
  const Geometry g = settled(w);
  auto ext = x.frame_extents(w);
  ASSERT_EQ(ext.size(), 4u) << "the window manager gave no frame extents";
  EXPECT_GT(ext[0] + ext[1] + ext[2] + ext[3], 0u) << "the window has a frame under openbox";
  auto area = x.work_area();
  const long outer_w = static_cast<long>(g.width + ext[0] + ext[1]);
  const long outer_h = static_cast<long>(g.height + ext[2] + ext[3]);
  const Geometry centred{
      static_cast<int>(static_cast<long>(area[0]) + (static_cast<long>(area[2]) - outer_w) / 2),
      static_cast<int>(static_cast<long>(area[1]) + (static_cast<long>(area[3]) - outer_h) / 2),
      800, 600};
  EXPECT_EQ(g, centred);
  EXPECT_EQ(first, centred) << "the window moved after it appeared";
  close_and_expect_clean_exit(p, w);
}

}  // namespace

namespace {

using desktop_testing::Backend;
using desktop_testing::OwnDesktop;
using desktop_testing::Screen;

// Connects to a display of the test's own once its window manager names
// itself on the root window.
bool connect_when_managed(const OwnDesktop& display, std::optional<XSession>& x) {
  if (!display.ok()) return false;
  return wait_for([&] {
    x.emplace(display.x_display().c_str());
    if (!x->ok()) return false;
    return !x->property(x->root(), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty();
  });
}

TEST(FullscreenOnALargeMonitor, CoversItWholeAndTheLimitComesBackAfter) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "runs within the test session";
  // Larger than the main window's 1920 x 1080 size limit.
  OwnDesktop display(Backend::X11, Screen{2560, 1440, 1});
  std::optional<XSession> x;
  ASSERT_TRUE(connect_when_managed(display, x)) << display.logs();

  testing_support::TempDir home;
  const fs::path file = store_path(home.path());
  testing_support::write_file(file, R"({"fullscreen":true})");

  Program p(home.path(), display.x_display());
  std::optional<Window> w;
  ASSERT_TRUE(wait_for([&] { return (w = x->client_of(p.pid())).has_value(); }));
  Geometry g;
  EXPECT_TRUE(wait_for([&] {
    g = x->geometry(*w);
    return x->has_state(*w, "_NET_WM_STATE_FULLSCREEN") && g.frame_x == 0 && g.frame_y == 0 &&
           g.width == 2560 && g.height == 1440;
  })) << g;

  x->remove_state(*w, "_NET_WM_STATE_FULLSCREEN");
  EXPECT_TRUE(wait_for([&] {
    g = x->geometry(*w);
    return !x->has_state(*w, "_NET_WM_STATE_FULLSCREEN") && g.width <= 1920 && g.height <= 1080;
  })) << g;
  // The program puts its limit back once it sees the state change.
  EXPECT_TRUE(wait_for([&] { return x->max_size(*w) == std::pair{1920, 1080}; }));

  x->close(*w);
  auto status = p.wait_exit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
}

// At scale factor 2 one logical pixel is two physical ones. The first start
// centres the frame as nearly as whole logical pixels allow; a stored
// position, in physical pixels, goes to the nearest logical pixel, halves
// away from zero, rather than losing the odd pixel; a stored size is in
// logical pixels, a fraction rounded the same way.
TEST(ScaleFactorTwo, CentringAndStoredGeometryTakeTheNearestLogicalPixel) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "runs within the test session";
  OwnDesktop display(Backend::X11, Screen{1920, 1080, 2});
  std::optional<XSession> x;
  ASSERT_TRUE(connect_when_managed(display, x)) << display.logs();
  const std::vector<std::pair<std::string, std::string>> env{{"GDK_SCALE", "2"}};
  testing_support::TempDir home;

  {
    Program p(home.path(), display.x_display(), env);
    std::optional<Window> w;
    ASSERT_TRUE(wait_for([&] { return (w = x->client_of(p.pid())).has_value(); }));
    const Geometry g = settled_geometry(*x, *w);
    EXPECT_EQ(g.width, 1600u) << g;
    EXPECT_EQ(g.height, 1200u) << g;
    auto ext = x->frame_extents(*w);
    ASSERT_EQ(ext.size(), 4u);
    auto area = x->work_area();
    const long ideal_x =
        static_cast<long>(area[0]) +
        (static_cast<long>(area[2]) - static_cast<long>(g.width + ext[0] + ext[1])) / 2;
    const long ideal_y =
        static_cast<long>(area[1]) +
        (static_cast<long>(area[3]) - static_cast<long>(g.height + ext[2] + ext[3])) / 2;
    EXPECT_LE(std::labs(g.frame_x - ideal_x), 1) << g << ", ideal x " << ideal_x;
    EXPECT_LE(std::labs(g.frame_y - ideal_y), 1) << g << ", ideal y " << ideal_y;
    x->close(*w);
    ASSERT_EQ(p.wait_exit(), 0);
  }

  const fs::path file = store_path(home.path());
  testing_support::write_file(
      file,
      R"({"window_position":{"x":301,"y":201},"window_size":{"width":500.5,"height":350.5}})");
  {
    Program p(home.path(), display.x_display(), env);
    std::optional<Window> w;
    ASSERT_TRUE(wait_for([&] { return (w = x->client_of(p.pid())).has_value(); }));
    EXPECT_EQ(settled_geometry(*x, *w), (Geometry{302, 202, 1002, 702}));
    x->close(*w);
    ASSERT_EQ(p.wait_exit(), 0);
  }
}

}  // namespace
