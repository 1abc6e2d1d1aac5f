#pragma once
// The main window's built-in settings text and its strict reader.

#include <string>
#include <string_view>

#include "shell/result.hpp"
#include "shell/window.hpp"

namespace velloran {

// The compiled-in settings of the main window: one compact JSON object.
std::string builtin_window_settings();

// Any thread. Reads a settings text into the record. Refused: anything but
// one JSON object (white space may surround it), a key that names no setting,
// a key given twice, a value of the wrong type, and null for a setting that
// is not optional. Left-out settings take their defaults.
shell::Result<shell::WindowSettings> parse_window_settings(std::string_view text);

}  // namespace velloran
