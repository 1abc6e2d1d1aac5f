#pragma once
// Keyboard shortcuts of menu items as page script writes them:
// "Ctrl+Shift+K", "CmdOrCtrl+Q", "Alt+F4". No GTK here, so the reading
// rules are tested without a display.

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace shell::gtk {

struct Accelerator {
  enum Modifier : std::uint8_t { Shift = 1, Control = 2, Alt = 4, Super = 8 };
  std::uint8_t modifiers = 0;
  // The key by its X keysym name ("k", "F4", "Return", "plus").
  std::string key;

  bool operator==(const Accelerator&) const = default;
};

// Any thread. Modifiers and one key joined by '+', in any case; "Cmd" and
// "CmdOrCtrl" mean Control here, "Super"/"Meta"/"Command" the logo key.
// Errors name what could not be read.
Result<Accelerator> parse_accelerator(std::string_view text);

}  // namespace shell::gtk
