#pragma once
// Host parsing of the URL parser: domains through IDNA, IPv4, IPv6 and opaque hosts.

#include <string>
#include <string_view>

namespace shell::url_detail {

// Parses a host and writes its serialisation to `out`. Returns nullptr on
// success, else the name of the validation error that made it fail.
const char* parse_host(std::string_view input, bool special, std::string& out);

}  // namespace shell::url_detail
