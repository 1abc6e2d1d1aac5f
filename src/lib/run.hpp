#pragma once
// The program's start-up routine.

#include "context/app_context.hpp"
#include "shell/context.hpp"

namespace velloran {

// Any thread. The shell's context of this application: the generated context,
// and the configured site among the origins the shell's own commands serve.
shell::ShellContext make_app_shell_context(AppContext context);

// Main thread, once, from main. Assembles the application, builds the
// application context on a thread of its own, builds the application and
// hands the thread to the event loop. Never returns: the loop ends the
// process, and so does every failure (status 101).
[[noreturn]] void run();

}  // namespace velloran
