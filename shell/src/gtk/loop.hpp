#pragma once
// The event loop's side of the shell, as windows and web views reach it.
// Main thread only.

#include <exception>
#include <utility>

#include "app_state.hpp"
#include "shell/guarded.hpp"
#include "shell/panic.hpp"

namespace shell {

// Runs a callback body of the loop: a panic ends the process with status
// 101 (exceptions never cross GLib's C frames); anything else is logged.
template <class F>
void on_loop(const char* where, F&& f) noexcept {
  try {
    std::forward<F>(f)();
  } catch (const Panic& p) {
    die_of_panic(p);
  } catch (const std::exception& e) {
    log_error(where, e.what());
  } catch (...) {
    log_error(where, "unknown exception");
  }
}

// Hands a window event to the plug-ins, in list order.
void loop_deliver_window_event(AppState& app, const ShellWindow& window,
                               const ShellWindowEvent& event);
// A window left the registry; the loop decides the exit once none is left.
void loop_window_destroyed(AppState& app);

}  // namespace shell
