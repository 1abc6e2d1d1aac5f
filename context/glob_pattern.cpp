#include "context/glob_pattern.hpp"

#include <string>

namespace velloran {

namespace {

// Decodes UTF-8 into characters; a byte that starts no valid sequence stands
// for itself (mapped into U+DC80..U+DCFF), so any text can be matched.
std::u32string decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xe ? 3 : (b >> 3) == 0x1e ? 4 : 0;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1f) : len == 3 ? (b & 0x0f) : (b & 0x07);
    bool ok = len > 0 && i + static_cast<std::size_t>(len) <= s.size();
    for (int k = 1; ok && k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      ok = (c & 0xc0) == 0x80;
      cp = (cp << 6) | (c & 0x3f);
    }
    static constexpr char32_t k_min[] = {0, 0, 0x80, 0x800, 0x10000};
    ok = ok && cp >= k_min[len] && cp <= 0x10ffff && !(cp >= 0xd800 && cp <= 0xdfff);
    if (ok) {
      out.push_back(cp);
      i += static_cast<std::size_t>(len);
    } else {
      out.push_back(0xdc00 + b);
      ++i;
    }
  }
  return out;
}

shell::Error glob_error(std::size_t pos, const char* msg) {
  return shell::make_error("PatternError { pos: " + std::to_string(pos) + ", msg: \"" + msg +
                           "\" }");
}

using Token = GlobPattern::Token;

Token make_token(Token::Kind kind, char32_t ch = 0) {
  Token t;
  t.kind = kind;
  t.ch = ch;
  return t;
}

bool token_matches(const Token& t, char32_t c) {
  switch (t.kind) {
    case Token::Kind::Char:
      return t.ch == c;
    case Token::Kind::AnyChar:
      return true;
    case Token::Kind::Class: {
      bool in = false;
      for (const auto& r : t.ranges) in = in || (c >= r.lo && c <= r.hi);
      return in != t.negated;
    }
    case Token::Kind::AnySequence:
      break;
  }
  return false;
}

}  // namespace

shell::Result<GlobPattern> parse_glob_pattern(std::string_view text) {
  GlobPattern p;
  p.m_text = std::string(text);
  const std::u32string cs = decode(text);
  std::size_t i = 0;
  while (i < cs.size()) {
    const char32_t c = cs[i];
    if (c == '*') {
      if (p.m_tokens.empty() || p.m_tokens.back().kind != Token::Kind::AnySequence) {
        p.m_tokens.push_back(make_token(Token::Kind::AnySequence));
      }
      ++i;
    } else if (c == '?') {
      p.m_tokens.push_back(make_token(Token::Kind::AnyChar));
      ++i;
    } else if (c == '[') {
      const std::size_t open = i++;
      Token t = make_token(Token::Kind::Class);
      if (i < cs.size() && (cs[i] == '!' || cs[i] == '^')) {
        t.negated = true;
        ++i;
      }
      bool first = true;
      bool closed = false;
      while (i < cs.size()) {
        if (cs[i] == ']' && !first) {
          closed = true;
          ++i;
          break;
        }
        first = false;
        char32_t lo = cs[i++];
        char32_t hi = lo;
        if (i + 1 < cs.size() && cs[i] == '-' && cs[i + 1] != ']') {
          hi = cs[i + 1];
          if (hi < lo) return glob_error(open, "invalid range pattern");
          i += 2;
        }
        t.ranges.push_back({lo, hi});
      }
      if (!closed) return glob_error(open, "unclosed character class");
      p.m_tokens.push_back(std::move(t));
    } else if (c == ']') {
      return glob_error(i, "unmatched ']'");
    } else {
      p.m_tokens.push_back(make_token(Token::Kind::Char, c));
      ++i;
    }
  }
  return p;
}

bool GlobPattern::matches(std::string_view label) const {
  const std::u32string s = decode(label);
  // Greedy match with backtracking to the last "*".
  std::size_t ti = 0, si = 0;
  std::size_t star_t = std::string::npos, star_s = 0;
  while (si < s.size()) {
    if (ti < m_tokens.size() && m_tokens[ti].kind == Token::Kind::AnySequence) {
      star_t = ti++;
      star_s = si;
    } else if (ti < m_tokens.size() && token_matches(m_tokens[ti], s[si])) {
      ++ti;
      ++si;
    } else if (star_t != std::string::npos) {
      ti = star_t + 1;
      si = ++star_s;
    } else {
      return false;
    }
  }
  while (ti < m_tokens.size() && m_tokens[ti].kind == Token::Kind::AnySequence) ++ti;
  return ti == m_tokens.size();
}

}  // namespace velloran
