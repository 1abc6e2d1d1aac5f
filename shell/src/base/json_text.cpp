#include "shell/json_text.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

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

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The end of the string whose opening quote is at `at`: just past its
// closing quote.
std::size_t string_end(std::string_view text, std::size_t at) {
  for (std::size_t from = at + 1;;) {
    const std::size_t quote = text.find('"', from);
    if (quote == std::string_view::npos) return text.size();
    std::size_t backslashes = 0;
    while (quote - backslashes > at + 1 && text[quote - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return quote + 1;
    from = quote + 1;
  }
}

// The end of the value that starts at `at`.
std::size_t value_end(std::string_view text, std::size_t at) {
  std::size_t depth = 0;
  for (std::size_t i = at; i < text.size();) {
    const char c = text[i];
    if (c == '"') {
      i = string_end(text, i);
      if (depth == 0) return i;
      continue;
    }
    if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      if (depth <= 1) return depth == 0 ? i : i + 1;
      --depth;
    } else if (depth == 0 && (c == ',' || is_blank(c))) {
      return i;
    }
    ++i;
  }
  return text.size();
}

// Whether the JSON string `quoted`, quotes included, reads as `key`.
bool string_reads_as(std::string_view quoted, std::string_view key) {
  const std::string_view body = quoted.substr(1, quoted.size() - 2);
  if (body.find('\\') == std::string_view::npos) return body == key;
  const auto read = nlohmann::json::parse(quoted, nullptr, false);
  return read.is_string() && read.get_ref<const std::string&>() == key;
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

std::optional<std::string_view> json_member_text(std::string_view text, std::string_view key) {
  const auto skip_blanks = [&](std::size_t i) {
    while (i < text.size() && is_blank(text[i])) ++i;
    return i;
  };
  std::size_t i = skip_blanks(0);
  if (i >= text.size() || text[i] != '{') return std::nullopt;
  std::optional<std::string_view> found;
  i = skip_blanks(i + 1);
  while (i < text.size() && text[i] == '"') {
    const std::size_t name_end = string_end(text, i);
    const bool wanted = string_reads_as(text.substr(i, name_end - i), key);
    i = skip_blanks(name_end);
    if (i >= text.size() || text[i] != ':') return std::nullopt;
    i = skip_blanks(i + 1);
    const std::size_t end = value_end(text, i);
    if (wanted) found = text.substr(i, end - i);
    i = skip_blanks(end);
    if (i < text.size() && text[i] == ',') i = skip_blanks(i + 1);
  }
  return found;
}

void append_json_string_body(std::string& out, std::string_view text) {
  static constexpr char k_hex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  std::size_t copied = 0;  // text before this index is in `out` already
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text, copied, i - copied);
    copied = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += k_hex[c >> 4];
        out += k_hex[c & 15];
    }
  }
  out.append(text, copied);
}

}  // namespace shell
