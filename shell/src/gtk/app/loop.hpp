#pragma once
// The event loop's side of the shell, as windows and web views reach it.
// Main thread only.

#include "app/app_state.hpp"
#include "shell/guarded.hpp"

namespace shell {

// Hands a window event to the plug-ins, in list order.
void loop_deliver_window_event(AppState& app, const ShellWindow& window,
                               const ShellWindowEvent& event);
// A window left the registry; once none is left the plug-ins are asked
// whether to exit, and unless one prevents it the loop decides the exit.
void loop_window_destroyed(AppState& app);
// Asks the plug-ins whether to exit; unless one prevents it, the loop ends.
void loop_request_exit(AppState& app);
// Whether the loop has decided to end.
bool loop_exit_decided();

}  // namespace shell
