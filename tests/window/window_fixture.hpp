#pragma once
// Shell windows built the way the program builds them (build_app, then
// build_window), driven by page script through the real bridge, and the X
// server's own view of them, read over a separate Xlib connection.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "shell/app.hpp"
#include "shell/result.hpp"
#include "shell/window.hpp"

namespace window_testing {

// Iterates the main loop until `done` or the timeout.
bool run_until(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(20));

// The application, built once per test process by build_app.
shell::AppState& app();

// The configured site's first page: "https://<site>/".
std::string site_page();

// A shown window labelled `label`, its page loaded from `html` at `url`.
std::optional<shell::ShellWindow> open_window(const std::string& label, const std::string& html,
                                              const std::string& url = site_page());
// Loads html into a web view as if it came from url, and waits for it.
bool load_html(WebKitWebView* view, const std::string& html, const std::string& url);
// Waits until the view's last load has ended with a document under url (an
// error page counts) and no other load is under way.
bool wait_for_document(WebKitWebView* view, const std::string& url);
// Destroys every window of the application and waits until they are gone.
void close_all_windows();

// Runs an async function body in the page and gives its result as JSON, or
// the error.
shell::Result<nlohmann::json> run_js(WebKitWebView* view, const std::string& body);
// Calls a command from the page: {"ok": value} or {"err": text}.
nlohmann::json invoke(WebKitWebView* view, const std::string& command,
                      const nlohmann::json& args = nlohmann::json::object());

// The X server's view of a window.
class XView {
 public:
  // The test session's display, or the one named.
  explicit XView(const char* display = nullptr);
  ~XView();
  XView(const XView&) = delete;
  XView& operator=(const XView&) = delete;

  static unsigned long xid(const shell::ShellWindow& w);

  struct Rect {
    long x = 0, y = 0, width = 0, height = 0;
  };
  // The client area: position on the root window and size.
  Rect client(unsigned long xid);
  // left, right, top, bottom; none until the window manager has framed it.
  std::optional<std::vector<long>> frame_extents(unsigned long xid);
  bool viewable(unsigned long xid);
  bool iconic(unsigned long xid);
  // Atom names of _NET_WM_STATE.
  std::vector<std::string> net_wm_state(unsigned long xid);
  bool has_state(unsigned long xid, const std::string& name);
  std::string title(unsigned long xid);
  // The first icon of _NET_WM_ICON: width and height.
  std::optional<std::pair<long, long>> icon_size(unsigned long xid);
  // Width and height of every icon of _NET_WM_ICON, in order.
  std::vector<std::pair<long, long>> icon_sizes(unsigned long xid);
  // The functions field of _MOTIF_WM_HINTS, when it sets one.
  std::optional<long> motif_functions(unsigned long xid);
  // min and max size hints.
  std::optional<std::pair<long, long>> max_size_hint(unsigned long xid);
  // The root window's size and the first work area.
  Rect root();
  Rect work_area();
  std::pair<long, long> pointer();
  // The window manager's _NET_ACTIVE_WINDOW.
  unsigned long active_window();
  void warp_pointer(long x, long y);
  // The pointer as a user moves it (XTEST): moves and presses come from this
  // connection, so a held button stays held between calls.
  void fake_motion(long x, long y);
  void fake_button(unsigned button, bool press);
  // A press and release of the key named as X names keysyms ("F11").
  void fake_key(const char* keysym);

 private:
  void* m_dpy;
};

}  // namespace window_testing
