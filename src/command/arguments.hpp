#pragma once
// Taking a command's arguments from a page call.

#include <string>
#include <string_view>

#include "shell/command.hpp"
#include "shell/result.hpp"

namespace velloran {

// The argument `key` of `command` as a text. On failure the error's message
// is the argument error's display text, ready to reject the call with.
shell::Result<std::string> take_command_argument(const shell::CommandCall& call,
                                                 std::string_view command, std::string_view key);

}  // namespace velloran
