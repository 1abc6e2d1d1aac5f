#pragma once
// UTF-8 reading and the debug-style quoted form of a text. Plain functions:
// any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// The parts of a path between its slashes, empty ones included: "/a//b/"
// gives "", "a", "", "b", "".
std::vector<std::string_view> split_path(std::string_view path);

// One step through UTF-8 bytes: a well-formed character, or else the maximal
// ill-formed subpart standing there (the bytes that one U+FFFD replaces).
struct Utf8Step {
  char32_t code_point;  // U+FFFD when not well formed
  std::uint8_t length;  // bytes taken, 1 to 4
  bool well_formed;
  bool truncated;  // ill-formed only because the bytes ended mid-sequence
};

// The step at byte `i` of `s` (i < s.size()). The second byte's allowed range
// depends on the lead byte, which rules out overlong forms, surrogates and
// values past U+10FFFF. Inline: it sits on hot paths (URL parsing, output).
constexpr Utf8Step decode_utf8(std::string_view s, std::size_t i) noexcept {
  const auto first = static_cast<unsigned char>(s[i]);
  if (first < 0x80) return {first, 1, true, false};
  std::uint8_t width = 0;
  char32_t cp = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (first >= 0xC2 && first <= 0xDF) {
    width = 2;
    cp = first & 0x1F;
  } else if (first >= 0xE0 && first <= 0xEF) {
    width = 3;
    cp = first & 0x0F;
    if (first == 0xE0) lo = 0xA0;
    if (first == 0xED) hi = 0x9F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    width = 4;
    cp = first & 0x07;
    if (first == 0xF0) lo = 0x90;
    if (first == 0xF4) hi = 0x8F;
  } else {
    return {0xFFFD, 1, false, false};
  }
  for (std::uint8_t k = 1; k < width; ++k) {
    if (i + k >= s.size()) return {0xFFFD, k, false, true};
    const auto c = static_cast<unsigned char>(s[i + k]);
    if (c < lo || c > hi) return {0xFFFD, k, false, false};
    cp = (cp << 6) | (c & 0x3F);
    lo = 0x80;
    hi = 0xBF;
  }
  return {cp, width, true, false};
}

// True when all of `bytes` is well-formed UTF-8.
constexpr bool is_utf8(std::string_view bytes) noexcept {
  for (std::size_t i = 0; i < bytes.size();) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const Utf8Step step = decode_utf8(bytes, i);
    if (!step.well_formed) return false;
    i += step.length;
  }
  return true;
}

// Where to cut `text` to keep at most `limit` bytes (limit < text.size()):
// `limit`, or the start of the character that the cut would split. Only a
// real character moves the cut, and by at most three bytes: stray
// continuation bytes are cut where they stand, so the kept part never shrinks
// to nothing.
constexpr std::size_t cut_before_character(std::string_view text, std::size_t limit) noexcept {
  std::size_t start = limit;
  while (start > 0 && limit - start < 3 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
    --start;
  return static_cast<unsigned char>(text[start]) >= 0xC0 ? start : limit;
}

// Whether debug_quoted escapes the apostrophe: a text's form leaves it, the
// form of a single character or of raw bytes escapes it.
enum class Apostrophe : std::uint8_t { keep, escape };

// `bytes` between double quotes, written so that the result reads
// unambiguously: \" \\ \t \r \n \0 (and \' when asked); characters that are
// not printable (Unicode categories Cc, Cf, Co, Cn, Zl, Zp, Zs other than the
// space) or that extend the one before (Grapheme_Extend) as \u{hex}; a byte
// where no well-formed character begins as \xHH; everything else as itself.
std::string debug_quoted(std::string_view bytes, Apostrophe apostrophe = Apostrophe::keep);

}  // namespace shell
