#pragma once
// Windows of the shell, as application code sees them: copyable handles,
// geometry in physical pixels. GTK stays behind this header.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/result.hpp"

namespace shell {

struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PixelSize&) const = default;
};

struct PixelPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PixelPosition&) const = default;
};

// One event of a window as its subscribed handlers receive it. Size and
// position are reported once the window system's events of a change have
// all been handled, so the window's state queries agree with them.
struct WindowResized {
  PixelSize inner_size;  // the content area, without a title bar drawn by the toolkit
};
// The window was maximized, made fullscreen or minimized, or left one of
// these, at an unchanged size (a change that comes with a new size is a
// WindowResized): leaving fullscreen for a normal window of the screen's
// size, say.
struct WindowStateChanged {
  PixelSize inner_size;  // as in WindowResized
};
struct WindowMoved {
  PixelPosition position;  // the frame's top-left; never on Wayland, which tells no position
};
enum class OtherWindowEvent : std::uint8_t {
  CloseRequested,
  Destroyed,
  Focused,
  Unfocused,
  ScaleFactorChanged,
  ThemeChanged
};
// Files dragged over the window's web view: a drag that carries a file list
// enters (with the paths), moves, and is dropped (with the paths) or leaves.
// Drags of anything else reach the page and are not reported.
enum class FileDragKind : std::uint8_t { Entered, Over, Dropped, Left };
struct WindowFileDrag {
  FileDragKind kind = FileDragKind::Entered;
  std::vector<std::string> paths;  // Entered and Dropped; empty otherwise
  PixelPosition position;          // the pointer, from the web view's top-left; not for Left
  bool operator==(const WindowFileDrag&) const = default;
};
using ShellWindowEvent =
    std::variant<WindowResized, WindowStateChanged, WindowMoved, OtherWindowEvent, WindowFileDrag>;

class WindowImpl;  // lives in shell/src/gtk

// How a window's `url` setting is read.
enum class WindowUrlKind : std::uint8_t {
  Remote,  // http or https
  Scheme,  // another URL scheme, loaded as given
  AppPath  // a path among the built-in page files, served by content_scheme
};

// The record a window is built from. Sizes are logical pixels. Settings that
// this system gives no meaning keep their raw JSON value (null when left out).
struct WindowSettings {
  std::string label = "main";
  std::string title;
  std::string url = "index.html";
  WindowUrlKind url_kind = WindowUrlKind::AppPath;
  std::optional<std::string> user_agent;
  double width = 800;
  double height = 600;
  std::optional<double> x, y;
  nlohmann::json theme;
  bool resizable = true;
  bool fullscreen = false;
  bool maximized = false;
  std::optional<double> min_width, min_height, max_width, max_height;
  bool decorations = true;
  bool transparent = false;
  nlohmann::json title_bar_style;
  bool visible = true;
  bool focus = true;
  bool closable = true;
  bool minimizable = true;
  bool maximizable = true;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool center = false;
  bool shadow = true;
  bool skip_taskbar = false;
  std::optional<std::string> tabbing_identifier;
  std::optional<std::string> parent;
  bool drag_drop_enabled = true;
  bool browser_extensions_enabled = false;
  std::optional<bool> devtools;
  bool content_protected = false;
  bool hidden_title = false;
  bool incognito = false;
  std::optional<std::string> proxy_url;
  bool use_https_scheme = false;
  bool zoom_hotkeys_enabled = false;
  bool accept_first_mouse = false;
  bool create = true;
  nlohmann::json background_color;
  nlohmann::json background_throttling;
  bool javascript_disabled = false;
  nlohmann::json prevent_overflow;
  bool focusable = true;
  bool visible_on_all_workspaces = false;
  std::optional<std::string> window_classname;
  nlohmann::json traffic_light_position;
  std::optional<std::string> additional_browser_args;
  nlohmann::json window_effects;
  bool allow_link_preview = true;
  bool disable_input_accessory_view = false;
};

// A window together with its web view. Copies share one window. The
// operations below may be called from any thread: off the main thread they
// are posted to the main loop and their failure means the loop has ended.
class ShellWindow {
 public:
  explicit ShellWindow(std::shared_ptr<WindowImpl> impl) : m_impl(std::move(impl)) {}
  const std::string& label() const;
  WindowImpl& impl() const { return *m_impl; }
  bool operator==(const ShellWindow& o) const { return m_impl == o.m_impl; }

 private:
  std::shared_ptr<WindowImpl> m_impl;
};

// Requests. Main thread: handed to the windowing layer at once; elsewhere:
// posted. Applied to the native window on a later pass of the loop, in the
// order made: centring a window not yet shown waits (on the loop, for at most
// a second) for the window manager to tell the frame it will add, and the
// requests made after it wait with it. On Wayland a program cannot place its
// window: centring and positions do nothing there.
Result<void> unminimize_window(const ShellWindow& w);
Result<void> focus_window(const ShellWindow& w);  // a hidden or minimized window stays as it is
Result<void> make_window_visible(const ShellWindow& w);
Result<void> center_window(const ShellWindow& w);
Result<void> maximize_window(const ShellWindow& w);
Result<void> set_window_fullscreen(const ShellWindow& w, bool fullscreen);
// The content area's size, kept within the settings' limits.
Result<void> set_window_size(const ShellWindow& w, PixelSize size);
// The frame's top-left, as the user's own choice: window managers that place
// program-positioned windows themselves put it there too.
Result<void> set_window_position(const ShellWindow& w, PixelPosition position);

// Queries. Main thread only; a failure when the window is gone.
Result<bool> is_window_maximized(const ShellWindow& w);
Result<bool> is_window_minimized(const ShellWindow& w);
Result<bool> is_window_fullscreen(const ShellWindow& w);
Result<double> window_scale_factor(const ShellWindow& w);

// Main thread. The handler runs on the main thread for each event of the
// window, from the next pass of the loop on, for the window's life.
void subscribe_window_events(const ShellWindow& w,
                             std::function<void(const ShellWindowEvent&)> handler);

// Placement helper of the window-state restore (shell/src/gtk/store_placement.cpp).
// Main thread. Whether some part of the window's title bar, with the frame's
// top-left at `position` (physical pixels), would lie on a monitor's work
// area. True when the window is gone or no monitor is known.
bool window_title_bar_on_screen(const ShellWindow& w, PixelPosition position);

}  // namespace shell
