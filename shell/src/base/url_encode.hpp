#pragma once
// Percent-encode sets of the URL parser, one bit per set in a byte table.

#include <array>
#include <cstdint>
#include <string>

namespace shell::url_detail {

enum class EncodeSet : std::uint8_t { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

constexpr std::array<std::uint8_t, 256> make_encode_table() {
  std::array<std::uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) {
    const bool c0 = b < 0x20 || b > 0x7e;
    const bool fragment = c0 || b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
    const bool query = c0 || b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
    const bool special_query = query || b == '\'';
    const bool path = query || b == '?' || b == '`' || b == '{' || b == '}';
    const bool userinfo = path || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' ||
                          (b >= '[' && b <= '^') || b == '|';
    t[b] = static_cast<std::uint8_t>(c0 | fragment << 1 | query << 2 | special_query << 3 |
                                     path << 4 | userinfo << 5);
  }
  return t;
}

inline constexpr std::array<std::uint8_t, 256> kEncodeTable = make_encode_table();

constexpr bool in_encode_set(unsigned char b, EncodeSet set) {
  return (kEncodeTable[b] >> static_cast<int>(set)) & 1;
}

// Appends one byte, percent-encoded when the set holds it. Bytes of a
// multi-byte UTF-8 sequence are all above 0x7E, so encoding byte by byte is
// the same as encoding the code point's UTF-8 form.
inline void append_encoded(std::string& out, unsigned char b, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (in_encode_set(b, set)) {
    const char esc[3] = {'%', kHex[b >> 4], kHex[b & 0xf]};
    out.append(esc, 3);
  } else {
    out.push_back(static_cast<char>(b));
  }
}

}  // namespace shell::url_detail
