#pragma once
// Work that waits for a widget's end. Main thread only.

#include <gtk/gtk.h>

#include <functional>

#include "app/app_state.hpp"

namespace shell {

// Runs `job` on the loop when `widget` is destroyed, with the application
// if it still lives; `where` names it in the log.
void when_destroyed(AppState& app, GtkWidget* widget, const char* where,
                    std::function<void(AppState&)> job);

}  // namespace shell
