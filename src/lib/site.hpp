#pragma once
// The remote site the program is built for.

#include <string>

namespace velloran {

// Any thread. The configured site's host, with its ":port" when it has one.
const std::string& configured_site_host();

}  // namespace velloran
