#include <unicode/uchar.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "command/cmds/commands.hpp"
#include "command/env_lock.hpp"

namespace velloran::cmds {
namespace {

// The well-formed UTF-8 character starting at `i`, with its length, or none.
std::optional<std::pair<char32_t, std::size_t>> decode_at(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char first = b(i);
  if (first < 0x80) return std::pair{static_cast<char32_t>(first), std::size_t{1}};
  std::size_t width = 0;
  char32_t cp = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (first >= 0xC2 && first <= 0xDF) {
    width = 2;
    cp = first & 0x1F;
  } else if (first >= 0xE0 && first <= 0xEF) {
    width = 3;
    cp = first & 0x0F;
    if (first == 0xE0) lo = 0xA0;  // no overlong forms
    if (first == 0xED) hi = 0x9F;  // no surrogates
  } else if (first >= 0xF0 && first <= 0xF4) {
    width = 4;
    cp = first & 0x07;
    if (first == 0xF0) lo = 0x90;
    if (first == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return std::nullopt;
  }
  if (i + width > s.size()) return std::nullopt;
  for (std::size_t k = 1; k < width; ++k) {
    const unsigned char c = b(i + k);
    const unsigned char min = k == 1 ? lo : 0x80;
    const unsigned char max = k == 1 ? hi : 0xBF;
    if (c < min || c > max) return std::nullopt;
    cp = (cp << 6) | (c & 0x3F);
  }
  return std::pair{cp, width};
}

bool well_formed(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto ch = decode_at(s, i);
    if (!ch) return false;
    i += ch->second;
  }
  return true;
}

bool printable(char32_t c) {
  if (c == U' ') return true;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_SURROGATE:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

std::string hex(unsigned value, bool upper) {
  static constexpr char lower_digits[] = "0123456789abcdef";
  static constexpr char upper_digits[] = "0123456789ABCDEF";
  const char* digits = upper ? upper_digits : lower_digits;
  std::string out;
  do {
    out.insert(out.begin(), digits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return out;
}

// The raw bytes between double quotes, with escapes for what would not show.
std::string quoted_bytes(std::string_view bytes) {
  std::string out = "\"";
  for (std::size_t i = 0; i < bytes.size();) {
    const auto ch = decode_at(bytes, i);
    if (!ch) {
      const auto byte = static_cast<unsigned char>(bytes[i]);
      out += "\\x";
      if (byte < 0x10) out += '0';
      out += hex(byte, true);
      ++i;
      continue;
    }
    const char32_t c = ch->first;
    switch (c) {
      case U'\t':
        out += "\\t";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'"':
        out += "\\\"";
        break;
      case U'\'':
        out += "\\'";
        break;
      default:
        if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND) || !printable(c)) {
          out += "\\u{" + hex(static_cast<unsigned>(c), false) + "}";
        } else {
          out.append(bytes.substr(i, ch->second));
        }
    }
    i += ch->second;
  }
  out += '"';
  return out;
}

}  // namespace

shell::Result<std::string> get_env_var(const std::string& name) {
  // A name with a NUL cannot reach getenv whole; it names no variable.
  if (name.find('\0') != std::string::npos) {
    return shell::make_error("environment variable not found");
  }
  std::string value;
  {
    std::shared_lock lock(env_lock());
    const char* raw = std::getenv(name.c_str());
    if (raw == nullptr) return shell::make_error("environment variable not found");
    value.assign(raw);
  }
  if (!well_formed(value)) {
    return shell::make_error("environment variable was not valid unicode: " + quoted_bytes(value));
  }
  return value;
}

}  // namespace velloran::cmds
