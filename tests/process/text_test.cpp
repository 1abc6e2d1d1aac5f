#include "command/text.hpp"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

using velloran::os_error_text;
using velloran::text_from_bytes_lossy;

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

struct LossyCase {
  const char* name;
  std::string in;
  std::string out;
};

class LossyText : public testing::TestWithParam<LossyCase> {};

TEST_P(LossyText, ReplacesEachMaximalSubpartOnce) {
  EXPECT_EQ(text_from_bytes_lossy(GetParam().in), GetParam().out);
  // Handed over whole, valid text is taken without a copy; the text is the same.
  EXPECT_EQ(text_from_bytes_lossy(std::string(GetParam().in)), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LossyText,
    testing::Values(LossyCase{"empty", "", ""}, LossyCase{"ascii", "hello\n", "hello\n"},
                    LossyCase{"embedded_nul", std::string("a\0b", 3), std::string("a\0b", 3)},
                    LossyCase{"valid_multibyte", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
                              "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
                    LossyCase{"boundaries", "\x7F\xC2\x80\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF",
                              "\x7F\xC2\x80\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF"},
                    LossyCase{"lone_continuation", "a\x80z", "a" + R + "z"},
                    LossyCase{"two_continuations", "\x80\xBF", R + R},
                    LossyCase{"never_lead_bytes", "\xC0\xC1\xF5\xFF", R + R + R + R},
                    LossyCase{"overlong_two_byte", "\xC0\xAF", R + R},
                    LossyCase{"overlong_three_byte", "\xE0\x80\xAF", R + R + R},
                    LossyCase{"surrogate", "\xED\xA0\x80", R + R + R},
                    LossyCase{"above_max", "\xF4\x90\x80\x80", R + R + R + R},
                    LossyCase{"truncated_three_at_end", "x\xE2\x82", "x" + R},
                    LossyCase{"truncated_four_at_end", "\xF0\x9F\x98", R},
                    LossyCase{"truncated_then_ascii",
                              "\xE2\x82"
                              "A",
                              R + "A"},
                    LossyCase{"truncated_then_lead", "\xF0\x9F\xC3\xA9", R + "\xC3\xA9"},
                    LossyCase{"lead_then_lead", "\xE2\xE2\x82\xAC", R + "\xE2\x82\xAC"},
                    // The sample from the Unicode standard's U+FFFD substitution table.
                    LossyCase{"unicode_sample",
                              "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
                              "a" + R + R + R + "b" + R + "c" + R + R + "d"}),
    [](const testing::TestParamInfo<LossyCase>& info) { return std::string(info.param.name); });

struct OsErrorCase {
  int err;
  const char* text;
};

class OsErrorText : public testing::TestWithParam<OsErrorCase> {};

TEST_P(OsErrorText, DescriptionThenNumber) {
  EXPECT_EQ(os_error_text(GetParam().err), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OsErrorText,
    testing::Values(OsErrorCase{ENOENT, "No such file or directory (os error 2)"},
                    OsErrorCase{EACCES, "Permission denied (os error 13)"},
                    OsErrorCase{ENOMEM, "Cannot allocate memory (os error 12)"},
                    OsErrorCase{EISDIR, "Is a directory (os error 21)"},
                    OsErrorCase{0, "Success (os error 0)"},
                    OsErrorCase{99999, "Unknown error 99999 (os error 99999)"},
                    OsErrorCase{-1, "Unknown error -1 (os error -1)"}));

TEST(Utf8ErrorText, NamesTheFirstBadSequenceAndWhereItStarts) {
  const struct {
    std::string bytes;
    std::optional<std::string> text;
  } cases[] = {
      {"", std::nullopt},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", std::nullopt},
      {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"ab\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xC3\xA9\xE2\x82z\xFF", "invalid utf-8 sequence of 2 bytes from index 2"},
      {"\xF0\x9F\x98\xC3\xA9", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"ab\xE2\x82", "incomplete utf-8 byte sequence from index 2"},
      {"\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(velloran::utf8_error_text(c.bytes), c.text) << testing::PrintToString(c.bytes);
  }
}

}  // namespace
