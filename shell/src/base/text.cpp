#include "shell/text.hpp"

#include <unicode/uchar.h>

namespace shell {
namespace {

bool shows_as_itself(char32_t c) {
  if (c == U' ') return true;
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_GRAPHEME_EXTEND)) return false;
  switch (u_charType(cp)) {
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

void append_hex(std::string& out, std::uint32_t value, const char* digits) {
  char buffer[8];
  std::size_t n = 0;
  do {
    buffer[n++] = digits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  while (n > 0) out += buffer[--n];
}

}  // namespace

std::string debug_quoted(std::string_view bytes, Apostrophe apostrophe) {
  static constexpr char lower_digits[] = "0123456789abcdef";
  static constexpr char upper_digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Step step = decode_utf8(bytes, i);
    if (!step.well_formed) {
      // One byte at a time, so every byte of the subpart shows.
      const auto byte = static_cast<unsigned char>(bytes[i]);
      out += "\\x";
      out += upper_digits[byte >> 4];
      out += upper_digits[byte & 0xF];
      ++i;
      continue;
    }
    const char32_t c = step.code_point;
    switch (c) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'\'':
        out += apostrophe == Apostrophe::escape ? "\\'" : "'";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\0':
        out += "\\0";
        break;
      default:
        if (shows_as_itself(c)) {
          out.append(bytes.substr(i, step.length));
        } else {
          out += "\\u{";
          append_hex(out, static_cast<std::uint32_t>(c), lower_digits);
          out += '}';
        }
    }
    i += step.length;
  }
  out += '"';
  return out;
}

std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  for (;;) {
    const auto slash = path.find('/', at);
    out.push_back(path.substr(at, slash == std::string_view::npos ? slash : slash - at));
    if (slash == std::string_view::npos) return out;
    at = slash + 1;
  }
}

}  // namespace shell
