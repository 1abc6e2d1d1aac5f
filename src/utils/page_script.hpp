#pragma once
// The page script added to the main window's top-level documents: links that
// ask for a new window and window.open load in the main window instead.

#include <string_view>

namespace velloran {

// The script text (UTF-8), as kept in page_script.js.
std::string_view page_script();

}  // namespace velloran
