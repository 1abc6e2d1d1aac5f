#pragma once
// Dispatching page calls to native commands: matching the name, admitting the
// caller, answering in place or starting a detached task.

#include <span>
#include <string_view>

#include "shell/command.hpp"
#include "shell/url.hpp"

namespace velloran {

// One native command. Exactly one of the two bodies is set.
struct NativeCommand {
  std::string_view name;
  // Main thread; answers the call before it returns.
  void (*in_place)(shell::CommandCall& call) = nullptr;
  // A task-runtime worker; owns the call and answers it itself.
  void (*task)(shell::CommandCall call) = nullptr;
};

// Whether this caller may run native commands at all: the main window, showing
// our own content or an https page of the configured site's exact origin (port
// included). The shell's access table would let any https, http or file: page
// in the main window in, which is far too wide for running commands.
bool native_caller_admitted(const shell::Caller& caller, const shell::UrlOrigin& site);

// Main thread. False, with the call untouched, when the name is not exactly
// one of `commands`. Otherwise the call is taken over, and it is answered
// before this returns (in place, refused) or later by its task.
bool dispatch_native_call(shell::CommandCall& call, std::span<const NativeCommand> commands,
                          const shell::UrlOrigin& site);

}  // namespace velloran
