#pragma once
// Start-up of the main window: made from the built-in settings with the page
// script, restored from the stored window state, then shown.

#include "shell/app.hpp"
#include "shell/result.hpp"

namespace velloran {

// The application's start-up hook. Main thread, once, when the loop is ready.
// Runs resolve_setup to completion and reports success; every failure inside
// ends the process with status 101 instead.
shell::Result<void> setup_hook(const shell::ShellHandle& app);

// Main thread. Builds, restores, subscribes, shows and focuses the main
// window. A failure throws shell::Panic (reported by the loop, status 101);
// the window is then never shown.
void resolve_setup(const shell::ShellHandle& app);

}  // namespace velloran
