#pragma once
// The application context as the shell takes it.

#include "context/app_context.hpp"
#include "shell/context.hpp"

namespace velloran {

// Any thread. Takes the whole context: the result owns it, and its views
// (icon pixels, access rules, page files) point into it. The shell's commands
// serve the origins that the access table names by host; the application adds
// its site.
shell::ShellContext make_shell_context(AppContext context);

}  // namespace velloran
