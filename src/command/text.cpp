#include "command/text.hpp"

#include <cstdint>
#include <cstring>
#include <utility>

#include "shell/text.hpp"

namespace velloran {

namespace {

constexpr std::string_view k_replacement = "\xEF\xBF\xBD";

// strerror_r has two shapes (GNU returns the text, XSI fills the buffer);
// overloads pick whichever the C library declares.
[[maybe_unused]] const char* pick_strerror(char* result, const char*) {
  return result;
}
[[maybe_unused]] const char* pick_strerror(int result, const char* buffer) {
  return result == 0 ? buffer : nullptr;
}

}  // namespace

std::string text_from_bytes_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    if (static_cast<std::uint8_t>(bytes[i]) < 0x80) {
      // Plain ASCII runs are the common case: copy them in one go.
      std::size_t j = i + 1;
      while (j < n && static_cast<std::uint8_t>(bytes[j]) < 0x80) ++j;
      out.append(bytes.substr(i, j - i));
      i = j;
      continue;
    }
    // One replacement for the whole maximal subpart; the byte that ended it
    // starts over as a possible lead.
    const shell::Utf8Step step = shell::decode_utf8(bytes, i);
    if (step.well_formed) {
      out.append(bytes.substr(i, step.length));
    } else {
      out.append(k_replacement);
    }
    i += step.length;
  }
  return out;
}

std::string text_from_bytes_lossy(std::string&& bytes) {
  if (shell::is_utf8(bytes)) return std::move(bytes);
  return text_from_bytes_lossy(std::string_view(bytes));
}

std::optional<std::string> utf8_error_text(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const shell::Utf8Step step = shell::decode_utf8(bytes, i);
    if (step.truncated) {
      return "incomplete utf-8 byte sequence from index " + std::to_string(i);
    }
    if (!step.well_formed) {
      return "invalid utf-8 sequence of " + std::to_string(step.length) + " bytes from index " +
             std::to_string(i);
    }
    i += step.length;
  }
  return std::nullopt;
}

std::string os_error_text(int err) {
  char buffer[128] = {};
  const char* text = pick_strerror(strerror_r(err, buffer, sizeof buffer), buffer);
  std::string out =
      text ? text_from_bytes_lossy(std::string_view(text)) : "Unknown error " + std::to_string(err);
  out += " (os error " + std::to_string(err) + ")";
  return out;
}

}  // namespace velloran
