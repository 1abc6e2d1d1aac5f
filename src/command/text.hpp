#pragma once
// Text helpers shared by the native commands.

#include <optional>
#include <string>
#include <string_view>

namespace velloran {

// Bytes read as UTF-8; each maximal ill-formed subpart becomes one U+FFFD.
std::string text_from_bytes_lossy(std::string_view bytes);
// The same, taking over `bytes` without a copy when they are valid UTF-8.
std::string text_from_bytes_lossy(std::string&& bytes);

// The failure text of a strict UTF-8 check ("invalid utf-8 sequence of N
// bytes from index I" or "incomplete utf-8 byte sequence from index I"), or
// none when all of `bytes` is well formed.
std::optional<std::string> utf8_error_text(std::string_view bytes);

// The C library's description of `err` (strerror_r, read lossily), then
// " (os error N)".
std::string os_error_text(int err);

}  // namespace velloran
