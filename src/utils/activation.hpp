#pragma once
// Bringing the running copy's window back when the program is launched again.

#include <string>
#include <vector>

#include "shell/app.hpp"

namespace velloran {

// Any thread (the single-instance guard's bus thread). Asks for the window
// `main` to be unminimized and focused, or, without it, for another open
// window to be focused. Only posts requests and never waits for them; a
// hidden window stays hidden. A failure is reported on standard error and
// ends only this call.
void show_window(const shell::ShellHandle& app);

// The activation callback handed to the single-instance guard. The later
// launch's arguments and working directory are deliberately unused.
void on_second_instance(const shell::ShellHandle& app, std::vector<std::string> argv,
                        std::string cwd);

}  // namespace velloran
