#pragma once
// One call as the bridge's world hands it over, {"c": name, "a": arguments}
// or {"c": name, "b": the bytes as base64 text}, read within fixed bounds
// before anything builds or walks its value. GTK-free, so it is tested
// without a display.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "shell/command.hpp"
#include "shell/limits.hpp"
#include "shell/result.hpp"

namespace shell::gtk {

// The bounds of one call are in shell/limits.hpp.

// The refusals page script receives for a call past those bounds.
std::string call_too_large_text();
std::string command_name_too_long_text();
std::string call_too_deep_text();
std::string call_too_many_values_text();

struct CallEnvelope {
  std::string name;
  CallArguments args;  // an empty object when the call sent none
  // The text read, when it is not the text given: with its replacements.
  std::optional<std::string> replaced;
};

// Any thread. The sizes are checked first, then the nesting and the number
// of values on the text, and only then is the text parsed: only the
// arguments when it is as the page's bridge writes it, else the whole
// text, with the same outcome. Lone surrogates and ill-formed UTF-8 read as
// U+FFFD. The error is the text the call is rejected with. Text of another
// shape than the page's bridge writes counts whole, as arguments.
Result<CallEnvelope> read_call_envelope(std::string_view text);

}  // namespace shell::gtk
