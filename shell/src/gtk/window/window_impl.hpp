#pragma once
// The native side of a ShellWindow. Private to the shell.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/app.hpp"
#include "shell/window.hpp"

namespace shell {

class AppState;

// The size limits a window's settings ask for, logical pixels; no flags when
// they set none.
struct SizeHints {
  GdkGeometry geometry{};
  GdkWindowHints flags = GdkWindowHints(0);
};
SizeHints size_hints(const WindowSettings& settings);

// Called with each window's web view once its settings are applied, before it
// loads anything. Unset in the program; a test build sets it.
using WebViewHook = void (*)(WebKitWebView*);
void set_web_view_hook(WebViewHook hook);

class WindowImpl : public std::enable_shared_from_this<WindowImpl> {
 public:
  WindowImpl(std::weak_ptr<AppState> app, std::string label) noexcept
      : app(std::move(app)), label(std::move(label)) {}
  ~WindowImpl();

  std::weak_ptr<AppState> app;
  const std::string label;

  // Main thread only. Both are null once the window is destroyed. The window
  // holds a reference of ours; the web view is owned by the window's widget
  // tree.
  GtkWindow* window = nullptr;
  GtkBox* content = nullptr;  // vertical box: menu bar, then the web view
  WebKitWebView* webview = nullptr;

  // Main thread only. Subscribed event handlers, in subscription order.
  std::vector<std::function<void(const ShellWindowEvent&)>> handlers;

  // Main thread only. Last geometry reported, physical pixels, so that a
  // configure event that changes nothing reports nothing.
  std::optional<PixelSize> last_size;
  std::optional<PixelPosition> last_position;
  // The maximized, fullscreen and minimized flags of the last report.
  GdkWindowState last_state = GdkWindowState(0);

  // Main thread only. What the window's geometry follows (window_geometry.cpp).
  struct Geometry {
    SizeHints limits;                                    // the settings' limits on the content
    bool report_queued = false;                          // a report waits for the events to settle
    bool fullscreen_asked = false;                       // asked for, not yet seen
    bool user_position = false;                          // X11: placed where the user had it
    std::pair<int, int> decoration{0, 0};                // Wayland: title bar and shadow
    std::optional<std::pair<GdkGeometry, int>> applied;  // the hints GTK has
  };
  Geometry geometry;

  // Main thread only. Requests wait here, in order, while a placement waits
  // for the window manager to tell the frame (window_frame.cpp).
  bool placing = false;
  std::deque<std::function<void(WindowImpl&)>> waiting_requests;
  struct FrameWait {
    bool asked = false;  // the window manager was asked once
    guint timer = 0;     // the wait for its answer
    std::vector<std::function<void(WindowImpl&)>> waiters;
  };
  FrameWait frame_wait;

  // Main thread only. The file drag over the web view, if one is on.
  struct FileDrag {
    bool data_requested = false;  // the file list was asked for
    bool entered = false;         // Entered was reported
    bool drop_pending = false;    // dropped before the file list arrived
    bool leave_pending = false;   // left; a drop may still follow at once
    std::vector<std::string> paths;
    PixelPosition position;
  };
  FileDrag drag;

  // Main thread only. Asked-for states that GTK keeps no getter of.
  bool minimizable = true;
  bool maximizable = true;
  bool always_on_top = false;
  // Made by page script ("create"), as opposed to by the program.
  bool page_made = false;

  bool alive() const noexcept { return window != nullptr; }
  // Main thread. The window's integer scale factor (1 when gone).
  int scale() const;
};

// Main thread. Hands a window event to the plug-ins, then to the window's
// handlers.
void deliver_window_event(const std::shared_ptr<WindowImpl>& w, const ShellWindowEvent& event);

// Main thread. The reports of a file drag over a window's web view, fed by
// its drag signals (window.cpp); `x`, `y` are logical pixels from the web
// view's top-left.
// The pointer moved over the view (the first motion after the file list
// arrived reports Entered, later ones Over).
void file_drag_motion(WindowImpl& w, int x, int y);
// The file list arrived. True when a drop was waiting for it and has now been
// reported: the caller then finishes the drag.
bool file_drag_data(WindowImpl& w, std::vector<std::string> paths);
// The pointer left the view. GTK also sends this right before a drop, so Left
// is reported from an idle callback, and only if no drop came first.
void file_drag_leave(WindowImpl& w);
// The files were dropped. True when the drop has been reported (the caller
// finishes the drag now); false when it waits for the file list.
bool file_drag_drop(WindowImpl& w, int x, int y);

// Main thread. The window system's state flags of the window; none before it
// is realized.
GdkWindowState window_state(WindowImpl& w);

// Main thread. Maximized windows are restored, others maximized.
void toggle_maximized(GtkWindow* window);
// Main thread. Fullscreen windows leave fullscreen, others enter it, by the
// window's own fullscreen request, in order with the requests made before.
void toggle_fullscreen(WindowImpl& w);

// Main thread. Runs a request on the window now, or, while a placement waits
// for the window manager, once it is done: requests apply in the order made.
void run_in_order(WindowImpl& w, std::function<void(WindowImpl&)> op);

// ---- geometry (window_geometry.cpp) ---------------------------------------

// Main thread. Whether the window is on a Wayland display: the toolkit draws
// the title bar and shadow itself, and no window has a position on screen.
bool on_wayland(WindowImpl& w);
// Physical pixels to the nearest logical pixel, halves away from zero, as
// stored geometry is rounded; kept within what the window system can take
// (X11 coordinates and sizes are 16-bit, and GDK multiplies by the scale).
int to_logical_position(std::int64_t physical, int scale);
int to_logical_size(std::int64_t physical, int scale);
// Main thread. The content area's size, logical pixels: without the title
// bar and shadow that the toolkit draws on Wayland.
std::pair<int, int> content_size(WindowImpl& w);
// Main thread, once, while the window is built: its size limits (from the
// settings, on the content), its first size, and the reports of its size and
// position as resized, state-changed and moved events.
void init_window_geometry(WindowImpl& w, const WindowSettings& settings);
// Main thread. Makes the report of size and state that waits for its turn,
// if one does, at once: the window is closing, and a close is taken before
// the report's turn comes.
void report_now(WindowImpl& w);
// Main thread. Resizes the content area (logical pixels), kept within the
// limits.
void resize_content(WindowImpl& w, int width, int height);
// Main thread. Asks for fullscreen or back, with the size limits out of the
// way while the window is fullscreen.
void request_fullscreen(WindowImpl& w, bool fullscreen);
// Main thread. Moves the frame's top-left to (x, y), logical pixels, where
// the window system lets a program place its window: on X11, as the user's
// own choice, so that managers that place program-positioned windows
// themselves honour it; on Wayland nowhere.
void place_window(WindowImpl& w, int x, int y, bool users_choice);

// ---- the window manager's frame (window_frame.cpp) ------------------------

// Frame widths, physical pixels.
struct FrameExtents {
  long left = 0, right = 0, top = 0, bottom = 0;
};
// Main thread, once while the window is built: listens for the frame the
// window manager tells.
void init_window_frame(WindowImpl& w);
// Main thread. Calls `done` with the window's outer (frame) size in physical
// pixels: the inner size plus the frame the window manager adds or will add
// (on Wayland, the title bar the toolkit draws). At once when the frame is
// known or cannot be learnt; else when the manager tells it, or after a
// second. Never waits. `done` is not called for a window destroyed before.
void with_outer_size(WindowImpl& w,
                     std::function<void(WindowImpl&, std::pair<std::int64_t, std::int64_t>)> done);
// Main thread. Centres the frame in the work area of the window's monitor,
// once its frame is known: requests made after it wait for it.
void centre_window(WindowImpl& w);
// Main thread. The window is going: pending waits end.
void end_frame_wait(WindowImpl& w);

// Main thread. A web view as every web view of the shell is made: its own
// content manager with the bridge's script first, then the groups' start
// scripts, then `scripts`; the fixed settings with the settings' user agent
// and JavaScript switch; a page of its own when its web process ends. On the
// context of pages' views, it joins their web process (web_process.hpp). The
// caller attaches it to the bridge and owns it (floating).
WebKitWebView* new_web_view(AppState& app, WebKitWebContext* context,
                            const WindowSettings& settings,
                            const std::vector<std::string>& scripts = {});

// Main thread. build_window for a window a page makes.
Result<ShellWindow> build_window(WindowBuilder builder, bool page_made);

}  // namespace shell
