#include "utils/window_state.hpp"

namespace velloran {

namespace {

// The template steps on a real shell window.
struct ShellWindowOps {
  const shell::ShellWindow& window;
  const shell::WindowSettings* settings = nullptr;

  shell::Result<void> center() { return shell::center_window(window); }
  shell::Result<void> set_position(shell::PixelPosition p) {
    return shell::set_window_position(window, p);
  }
  shell::Result<void> set_fullscreen() {
    // A monitor larger than the maximum size is still covered whole.
    if (settings) shell::lift_size_limits_while_fullscreen(window, *settings, true);
    return shell::set_window_fullscreen(window, true);
  }
  shell::Result<void> maximize() { return shell::maximize_window(window); }
  shell::Result<void> set_size(shell::PixelSize s) { return shell::set_window_size(window, s); }
  bool title_bar_on_screen(shell::PixelPosition p) {
    return shell::window_title_bar_on_screen(window, p);
  }
  shell::Result<bool> is_maximized() { return shell::is_window_maximized(window); }
  shell::Result<bool> is_minimized() { return shell::is_window_minimized(window); }
  shell::Result<bool> is_fullscreen() { return shell::is_window_fullscreen(window); }
};

}  // namespace

void restore_window_state(const shell::ShellWindow& window, const shell::AppDataStore& store,
                          const shell::WindowSettings& settings) {
  shell::lift_size_limits_while_fullscreen(window, settings, false);
  ShellWindowOps ops{window, &settings};
  restore_window_state(ops, store,
                       RestoreFlags{settings.center, settings.fullscreen, settings.maximized});
}

void save_window_state(const shell::ShellWindow& window, shell::AppDataStore& store,
                       const shell::ShellWindowEvent& event) {
  ShellWindowOps ops{window};
  save_window_state(ops, store, event);
}

}  // namespace velloran
