// Reading JSON text before it is parsed: the nesting bound and the
// replacements that let a parser read what page text may hold.

#include "shell/json_text.hpp"

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

namespace {

using shell::json_text_shape;
using shell::json_text_with_replacements;

std::string nested(std::size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

TEST(JsonTextShape, CountsOnlyWhatStandsOutsideStrings) {
  struct Case {
    std::string text;
    std::size_t depth;
    std::size_t values;
  };
  const Case cases[] = {
      {"1", 0, 1},
      {"\"a\"", 0, 1},
      {"[]", 1, 2},
      {"[1]", 1, 2},
      {"[1, 2, 3]", 1, 4},
      {"[[], {}, [{}]]", 3, 8},
      {"{\"a\": [1, {\"b\": []}]}", 4, 6},
      // Brackets and commas in strings are text; escaped quotes do not end a string.
      {R"(["[[[,", "{{{,"])", 1, 3},
      {R"(["\"[[[", "\\", [2]])", 2, 5},
      // Depth is the deepest point, not the number of containers.
      {"[" + std::string(100, ' ') + "[],[],[],[]]", 2, 9},
      {nested(512), 512, 513},
      // Text a parser refuses is counted as far as it reads.
      {std::string(100000, '['), 100000, 100001},
      {"]]]][[[[", 4, 5},
      {",,,", 0, 4},
  };
  for (const auto& c : cases) {
    const auto shape = json_text_shape(c.text);
    EXPECT_EQ(shape.depth, c.depth) << c.text.substr(0, 40);
    EXPECT_EQ(shape.values, c.values) << c.text.substr(0, 40);
  }
}

TEST(JsonReplacements, LoneSurrogatesAndIllFormedBytesReadAsReplacementCharacters) {
  struct Case {
    std::string text;
    std::optional<std::string> replaced;
  };
  const Case cases[] = {
      {R"(["plain", 1, {"k": "\u00e9\n"}])", std::nullopt},
      {R"(["\ud83d\ude00"])", std::nullopt},  // a pair
      {R"(["\uD83D\uDE00"])", std::nullopt},
      {R"(["\ud800"])", R"(["\ufffd"])"},
      {R"(["\udc00x"])", R"(["\ufffdx"])"},
      {R"(["\ud800\ud800\udc00"])", R"(["\ufffd\ud800\udc00"])"},
      {R"(["\ud800\n"])", R"(["\ufffd\n"])"},
      {R"({"\udbff": "\ud800"})", R"({"\ufffd": "\ufffd"})"},
      // An escaped backslash before "ud800" is text, not an escape.
      {R"(["\\ud800"])", std::nullopt},
      {R"(["\\\ud800"])", R"(["\\\ufffd"])"},
      // Outside strings nothing is an escape; the parser refuses it.
      {R"(\ud800)", std::nullopt},
      // Bytes that are not UTF-8, in or out of strings.
      {"[\"a\xFF"
       "b\"]",
       "[\"a\xEF\xBF\xBD"
       "b\"]"},
      {"[\"\xED\xA0\x80\"]", "[\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"]"},
      {"[\"\xE2\x82\"]", "[\"\xEF\xBF\xBD\"]"},
      {"[\"\xE2\x82\xAC\"]", std::nullopt},
      // A broken escape is left to the parser.
      {R"(["\u12"])", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(json_text_with_replacements(c.text), c.replaced) << c.text;
}

TEST(JsonReplacements, TheReplacedTextParsesToTheReplacementCharacter) {
  const std::string text = R"({"c": "\ud800name", "a": {"k\udfff": ["\ud83d", "ok\ud83d\ude00"]}})";
  EXPECT_TRUE(nlohmann::json::parse(text, nullptr, false).is_discarded());
  const auto replaced = json_text_with_replacements(text);
  ASSERT_TRUE(replaced);
  const auto value = nlohmann::json::parse(*replaced);
  EXPECT_EQ(value["c"], "\xEF\xBF\xBDname");
  EXPECT_EQ(value["a"]["k\xEF\xBF\xBD"],
            nlohmann::json::array({"\xEF\xBF\xBD", "ok\xF0\x9F\x98\x80"}));
}

}  // namespace
