#include "utils/window_state.hpp"

namespace velloran {

namespace {

// The template steps on a real shell window.
struct ShellWindowOps {
  const shell::ShellWindow& window;

  shell::Result<void> center() { return shell::center_window(window); }
  shell::Result<void> set_position(shell::PixelPosition p) {
    return shell::set_window_position(window, p);
  }
  shell::Result<void> set_fullscreen() { return shell::set_window_fullscreen(window, true); }
  shell::Result<void> maximize() { return shell::maximize_window(window); }
  // Logical pixels to the window's physical ones.
  shell::Result<void> set_size(shell::PixelSize s) {
    const auto factor = shell::window_scale_factor(window);
    const double scale = factor.ok() && factor.value() >= 1 ? factor.value() : 1.0;
    return shell::set_window_size(
        window, shell::PixelSize{round_to_pixels<std::uint32_t>(s.width * scale),
                                 round_to_pixels<std::uint32_t>(s.height * scale)});
  }
  bool title_bar_on_screen(shell::PixelPosition p) {
    return shell::window_title_bar_on_screen(window, p);
  }
  shell::Result<bool> is_maximized() { return shell::is_window_maximized(window); }
  shell::Result<bool> is_minimized() { return shell::is_window_minimized(window); }
  shell::Result<bool> is_fullscreen() { return shell::is_window_fullscreen(window); }
  shell::Result<double> scale_factor() { return shell::window_scale_factor(window); }
};

}  // namespace

void restore_window_state(const shell::ShellWindow& window, const shell::AppDataStore& store,
                          const shell::WindowSettings& settings) {
  ShellWindowOps ops{window};
  restore_window_state(ops, store,
                       RestoreFlags{settings.center, settings.fullscreen, settings.maximized});
}

void save_window_state(const shell::ShellWindow& window, shell::AppDataStore& store,
                       const shell::ShellWindowEvent& event) {
  ShellWindowOps ops{window};
  save_window_state(ops, store, event);
}

}  // namespace velloran
