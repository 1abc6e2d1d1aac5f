#pragma once
// The application's command dispatcher, installed in the shell at start.

#include <span>

#include "command/dispatch.hpp"
#include "shell/command.hpp"
#include "shell/url.hpp"

namespace velloran {

// The origin of the configured remote site (https + the configured host).
const shell::UrlOrigin& configured_site_origin();

// Main thread. The shell's CommandDispatcher: true when the name is one of the
// native commands; the call is then answered here or by the command's task.
bool dispatch_command(shell::CommandCall& call);

}  // namespace velloran
