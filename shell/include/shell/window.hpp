#pragma once
// Windows of the shell, as application code sees them: copyable handles,
// geometry in physical pixels. GTK stays behind this header.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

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

// One event of a window as its subscribed handlers receive it.
struct WindowResized {
  PixelSize inner_size;
};
struct WindowMoved {
  PixelPosition position;  // the frame's top-left
};
enum class OtherWindowEvent : std::uint8_t {
  CloseRequested,
  Destroyed,
  Focused,
  Unfocused,
  ScaleFactorChanged,
  ThemeChanged
};
using ShellWindowEvent = std::variant<WindowResized, WindowMoved, OtherWindowEvent>;

class WindowImpl;  // lives in shell/src/gtk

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
// posted. Applied to the native window on a later pass of the loop.
Result<void> unminimize_window(const ShellWindow& w);
Result<void> focus_window(const ShellWindow& w);  // a hidden or minimized window stays as it is
Result<void> make_window_visible(const ShellWindow& w);
Result<void> center_window(const ShellWindow& w);
Result<void> maximize_window(const ShellWindow& w);
Result<void> set_window_fullscreen(const ShellWindow& w, bool fullscreen);
Result<void> set_window_size(const ShellWindow& w, PixelSize size);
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

}  // namespace shell
