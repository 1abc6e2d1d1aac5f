#include "shell/json_text.hpp"

#include <algorithm>

#include "shell/text.hpp"

namespace shell {

namespace {

// The value of the \uXXXX escape at `at` (its backslash), or none.
std::optional<unsigned> unicode_escape(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  unsigned value = 0;
  for (std::size_t k = at + 2; k < at + 6; ++k) {
    const char c = text[k];
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * 16 + digit;
  }
  return value;
}

bool is_high_surrogate(unsigned v) {
  return v >= 0xD800 && v <= 0xDBFF;
}
bool is_low_surrogate(unsigned v) {
  return v >= 0xDC00 && v <= 0xDFFF;
}

}  // namespace

JsonTextShape json_text_shape(std::string_view text) noexcept {
  JsonTextShape shape{0, 1};
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character never ends the string
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      shape.depth = std::max(shape.depth, ++depth);
      ++shape.values;
    } else if (c == ',') {
      ++shape.values;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return shape;
}

std::optional<std::string> json_text_with_replacements(std::string_view text) {
  std::string out;
  std::size_t copied = 0;  // text before this index is in `out` already
  bool replaced = false;
  auto replace = [&](std::size_t at, std::size_t length, std::string_view with) {
    out.append(text, copied, at - copied);
    out += with;
    copied = at + length;
    replaced = true;
  };

  bool in_string = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      const Utf8Step step = decode_utf8(text, i);
      if (!step.well_formed) replace(i, step.length, "\xEF\xBF\xBD");
      i += step.length;
      continue;
    }
    if (!in_string) {
      in_string = c == '"';
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = false;
      ++i;
      continue;
    }
    if (c != '\\') {
      ++i;
      continue;
    }
    const auto unit = unicode_escape(text, i);
    if (!unit) {
      i += 2;  // another escape; a broken one is the parser's to refuse
      continue;
    }
    if (is_high_surrogate(*unit)) {
      const auto next = unicode_escape(text, i + 6);
      if (next && is_low_surrogate(*next)) {
        i += 12;
        continue;
      }
      replace(i, 6, "\\ufffd");
    } else if (is_low_surrogate(*unit)) {
      replace(i, 6, "\\ufffd");
    }
    i += 6;
  }
  if (!replaced) return std::nullopt;
  out.append(text, copied);
  return out;
}

}  // namespace shell
