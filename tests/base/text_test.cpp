#include "shell/text.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

using shell::Apostrophe;
using shell::debug_quoted;
using shell::decode_utf8;

TEST(DecodeUtf8, OneStepAtTheStart) {
  struct Case {
    std::string bytes;
    char32_t code_point;
    int length;
    bool well_formed;
    bool truncated;
  };
  const Case cases[] = {
      {std::string("\0", 1), 0, 1, true, false},
      {"\x7F", 0x7F, 1, true, false},
      {"\xC2\x80", 0x80, 2, true, false},
      {"\xDF\xBF", 0x7FF, 2, true, false},
      {"\xE0\xA0\x80", 0x800, 3, true, false},
      {"\xED\x9F\xBF", 0xD7FF, 3, true, false},
      {"\xEF\xBF\xBF", 0xFFFF, 3, true, false},
      {"\xF0\x90\x80\x80", 0x10000, 4, true, false},
      {"\xF0\x9F\x98\x80z", 0x1F600, 4, true, false},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true, false},
      // Never a lead byte.
      {"\x80", 0xFFFD, 1, false, false},
      {"\xC0\xAF", 0xFFFD, 1, false, false},
      {"\xC1\xBF", 0xFFFD, 1, false, false},
      {"\xF5\x80\x80\x80", 0xFFFD, 1, false, false},
      {"\xFF", 0xFFFD, 1, false, false},
      // The second byte out of the lead's range: overlong, surrogate, too big.
      {"\xE0\x9F\xBF", 0xFFFD, 1, false, false},
      {"\xED\xA0\x80", 0xFFFD, 1, false, false},
      {"\xF0\x8F\xBF\xBF", 0xFFFD, 1, false, false},
      {"\xF4\x90\x80\x80", 0xFFFD, 1, false, false},
      // A later byte that is no continuation ends the maximal subpart.
      {"\xE2\x82z", 0xFFFD, 2, false, false},
      {"\xF0\x9F\x98\xC3\xA9", 0xFFFD, 3, false, false},
      // The bytes end inside a sequence.
      {"\xC3", 0xFFFD, 1, false, true},
      {"\xE2\x82", 0xFFFD, 2, false, true},
      {"\xF0\x9F\x98", 0xFFFD, 3, false, true},
  };
  for (const auto& c : cases) {
    const auto step = decode_utf8(c.bytes, 0);
    EXPECT_EQ(step.code_point, c.code_point) << testing::PrintToString(c.bytes);
    EXPECT_EQ(step.length, c.length) << testing::PrintToString(c.bytes);
    EXPECT_EQ(step.well_formed, c.well_formed) << testing::PrintToString(c.bytes);
    EXPECT_EQ(step.truncated, c.truncated) << testing::PrintToString(c.bytes);
    // What follows the first step is well formed in every case.
    EXPECT_EQ(shell::is_utf8(c.bytes), c.well_formed) << testing::PrintToString(c.bytes);
  }
  // Decoding starts where asked, not at the front.
  const auto mid = decode_utf8("ab\xC3\xA9", 2);
  EXPECT_EQ(mid.code_point, U'\u00e9');
  EXPECT_EQ(mid.length, 2);
}

TEST(DebugQuoted, Table) {
  struct Case {
    std::string in;
    std::string text_form;   // Apostrophe::keep
    std::string bytes_form;  // Apostrophe::escape, where it differs
  };
  const Case cases[] = {
      {"", R"("")", ""},
      {"plain text", R"("plain text")", ""},
      {"\"q\" back\\slash", R"("\"q\" back\\slash")", ""},
      {"it's", R"("it's")", R"("it\'s")"},
      {"\t\r\n", R"("\t\r\n")", ""},
      {std::string("a\0b", 3), R"("a\0b")", ""},
      {"\x01\x1b\x7f", R"("\u{1}\u{1b}\u{7f}")", ""},
      // Non-ASCII letters, symbols and emoji show as themselves.
      {"caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80 \xEF\xBF\xBD",
       "\"caf\xC3\xA9 \xE4\xB8\xAD "
       "\xF0\x9F\x98\x80 \xEF\xBF\xBD\"",
       ""},
      // Combining marks (Grapheme_Extend) are escaped, as are Zs but the
      // space, Zl, Zp, Cf, Co and unassigned code points.
      {"e\xCC\x81", R"("e\u{301}")", ""},
      {"\xC2\xA0\xE3\x80\x80 ", R"("\u{a0}\u{3000} ")", ""},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u{2028}\u{2029}")", ""},
      {"\xE2\x80\x8D\xE2\x80\xAE\xEE\x80\x80\xEF\xBF\xBF", R"("\u{200d}\u{202e}\u{e000}\u{ffff}")",
       ""},
      {"\xF4\x8F\xBF\xBF", R"("\u{10ffff}")", ""},
      // Every byte where no character begins is written on its own.
      {"a\xFF"
       "b",
       R"("a\xFFb")", ""},
      {"\t\"x\xC3", R"("\t\"x\xC3")", ""},
      {"\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80", R"("\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80")", ""},
      {"\xF0\x9F\x98\xC3\xA9\x80", "\"\\xF0\\x9F\\x98\xC3\xA9\\x80\"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(debug_quoted(c.in), c.text_form) << testing::PrintToString(c.in);
    const std::string& bytes_form = c.bytes_form.empty() ? c.text_form : c.bytes_form;
    EXPECT_EQ(debug_quoted(c.in, Apostrophe::escape), bytes_form) << testing::PrintToString(c.in);
  }
}

}  // namespace
