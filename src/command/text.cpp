#include "command/text.hpp"

#include <cstdint>
#include <cstring>

namespace velloran {

namespace {

constexpr std::string_view k_replacement = "\xEF\xBF\xBD";

// The second byte's allowed range depends on the lead byte, so overlong
// forms, surrogates and values past U+10FFFF are cut at the first bad byte.
struct Lead {
  int length;  // 0: the byte never starts a sequence
  std::uint8_t low;
  std::uint8_t high;
};

Lead classify(std::uint8_t b) {
  if (b < 0x80) return {1, 0, 0};
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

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
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    if (b < 0x80) {
      // Plain ASCII runs are the common case: copy them in one go.
      std::size_t j = i + 1;
      while (j < n && static_cast<std::uint8_t>(bytes[j]) < 0x80) ++j;
      out.append(bytes.substr(i, j - i));
      i = j;
      continue;
    }
    const Lead lead = classify(b);
    if (lead.length == 0) {
      out.append(k_replacement);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool complete = true;
    for (int k = 1; k < lead.length; ++k, ++j) {
      if (j >= n) {
        complete = false;
        break;
      }
      const auto c = static_cast<std::uint8_t>(bytes[j]);
      const std::uint8_t low = k == 1 ? lead.low : 0x80;
      const std::uint8_t high = k == 1 ? lead.high : 0xBF;
      if (c < low || c > high) {
        complete = false;
        break;
      }
    }
    if (complete) {
      out.append(bytes.substr(i, j - i));
    } else {
      // One replacement for the whole maximal subpart; the offending byte
      // starts over as a possible lead.
      out.append(k_replacement);
    }
    i = j;
  }
  return out;
}

std::string os_error_text(int err) {
  char buffer[128] = {};
  const char* text = pick_strerror(strerror_r(err, buffer, sizeof buffer), buffer);
  std::string out = text ? text_from_bytes_lossy(text) : "Unknown error " + std::to_string(err);
  out += " (os error " + std::to_string(err) + ")";
  return out;
}

}  // namespace velloran
