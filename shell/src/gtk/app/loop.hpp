#pragma once
// The event loop's side of the shell, as windows and web views reach it.
// Main thread only.

#include <functional>
#include <string>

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

// Runs `job` on the loop when `widget` is destroyed, with the application
// if it still lives; `where` names it in the log.
void when_destroyed(AppState& app, GtkWidget* widget, const char* where,
                    std::function<void(AppState&)> job);

// A new id for a menu entering the menu registry. Any thread.
std::string new_menu_id();
// The menu layer's handler of menu activations: installed once per process
// by build_app, for that application.
void install_menu_activation_handler(AppState& app);
// Any thread. A menu item was activated: posted to the loop, where the
// plug-ins receive it in list order.
void menu_activated(std::string menu_item_id);

}  // namespace shell
