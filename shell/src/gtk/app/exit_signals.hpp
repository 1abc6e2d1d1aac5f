#pragma once
// SIGTERM (a session's logout), SIGINT and SIGHUP end the program through the
// normal exit, once: the handler only wakes the loop. A second one ends the
// process at once, as the signal would by default, also when the loop is
// busy and would never see it: why this is not a GLib signal source, whose
// handler also waits for the loop.

#include "app/app_state.hpp"

namespace shell {

// Main thread, once, as the loop starts. Installs the handlers; an exit
// signal then asks for the exit as closing the last window does.
void watch_exit_signals(AppState& app);

}  // namespace shell
