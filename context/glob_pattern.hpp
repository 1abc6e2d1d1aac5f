#pragma once
// Glob patterns for window and web-view labels: "*" any run of characters,
// "?" one character, "[...]" a class ("[!...]" negated, "a-z" ranges).
// Matching is case-sensitive and by Unicode character.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"

namespace velloran {

class GlobPattern {
 public:
  struct Range {
    char32_t lo, hi;
    bool operator==(const Range&) const = default;
  };
  struct Token {
    enum class Kind : std::uint8_t { Char, AnyChar, AnySequence, Class };
    Kind kind = Kind::Char;
    char32_t ch = 0;            // Char
    bool negated = false;       // Class
    std::vector<Range> ranges;  // Class
    bool operator==(const Token&) const = default;
  };

  const std::string& text() const { return m_text; }
  bool matches(std::string_view label) const;
  bool operator==(const GlobPattern& o) const { return m_text == o.m_text; }

 private:
  friend shell::Result<GlobPattern> parse_glob_pattern(std::string_view text);
  std::string m_text;
  std::vector<Token> m_tokens;
};

// Any thread. On failure the message is `PatternError { pos: N, msg: "..." }`.
shell::Result<GlobPattern> parse_glob_pattern(std::string_view text);

}  // namespace velloran
