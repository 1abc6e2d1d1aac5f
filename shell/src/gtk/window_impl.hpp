#pragma once
// The native side of a ShellWindow. Private to the shell.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// Main thread. The window's outer (frame) size in physical pixels: the inner
// size plus the frame the window manager adds or will add.
std::pair<std::int64_t, std::int64_t> window_outer_size(WindowImpl& w);

// Main thread. A web view as every web view of the shell is made: its own
// content manager with the bridge's script first, then the groups' start
// scripts, then `scripts`; the fixed settings with the settings' user agent
// and JavaScript switch. The caller attaches it to the bridge and owns it
// (floating).
WebKitWebView* new_web_view(AppState& app, WebKitWebContext* context,
                            const WindowSettings& settings,
                            const std::vector<std::string>& scripts = {});

}  // namespace shell
