// Reading JSON text before it is parsed: the nesting bound and the
// replacements that let a parser read what page text may hold.

#include "shell/json_text.hpp"

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

namespace {

using shell::append_json_string_body;
using shell::json_member_text;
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

// The text of one member is what a parser reads as that member: every case
// is checked against the parsed value too.
TEST(JsonMemberText, IsTheTextOfTheMemberAParserKeeps) {
  struct Case {
    std::string text;
    std::string key;
    std::optional<std::string> member;
  };
  const std::string long_string = "\"" + std::string(100000, 'x') + "\"";
  const Case cases[] = {
      {R"({"a":1,"payload":"x","b":2})", "payload", R"("x")"},
      {R"({"payload":{"b":[1,{"c":"}"}],"d":"]"},"e":0})", "payload",
       R"({"b":[1,{"c":"}"}],"d":"]"})"},
      {R"({"payload":[1,2,[3]]})", "payload", "[1,2,[3]]"},
      {R"({"payload":-1.5e3,"z":[]})", "payload", "-1.5e3"},
      {R"({"payload":true})", "payload", "true"},
      {R"({"payload":null})", "payload", "null"},
      {" {\n \"payload\" :\t[ 1 , 2 ] ,\r\"z\": 0 }", "payload", "[ 1 , 2 ]"},
      {R"({"payload":7})", "payload", "7"},
      // Quotes and backslashes inside strings end nothing.
      {R"({"payload":"a\"b\\","z":"\\\"}"})", "payload", R"("a\"b\\")"},
      {R"({"k\"payload":1,"payload":"\\"})", "payload", R"("\\")"},
      // A key is read as a parser reads it, escapes and all.
      {R"({"pay\u006coad":[2]})", "payload", "[2]"},
      {R"({"\u00e9":"e"})", "\xC3\xA9", R"("e")"},
      // The last of the same key, as a parser keeps it.
      {R"({"payload":1,"x":{"payload":2},"payload":3})", "payload", "3"},
      // Members of members are not the object's own.
      {R"({"x":{"payload":2}})", "payload", std::nullopt},
      {R"({"x":"\"payload\":2"})", "payload", std::nullopt},
      {"{}", "payload", std::nullopt},
      {R"(["payload",1])", "payload", std::nullopt},
      {R"("payload")", "payload", std::nullopt},
      {R"({"payload":)" + long_string + "}", "payload", long_string},
      {R"({"a":)" + long_string + R"(,"payload":0})", "payload", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    const auto member = json_member_text(c.text, c.key);
    EXPECT_EQ(member ? std::optional<std::string>(*member) : std::nullopt, c.member);
    const auto parsed = nlohmann::json::parse(c.text);
    if (!c.member) {
      EXPECT_FALSE(parsed.is_object() && parsed.contains(c.key));
    } else {
      EXPECT_EQ(nlohmann::json::parse(*c.member), parsed[c.key]);
    }
  }
}

// What goes between a string's quotes is what a JSON writer writes there.
TEST(JsonStringBody, EscapesWhatAJsonWriterEscapes) {
  std::string every_byte_below_128;
  for (int c = 0; c < 128; ++c) every_byte_below_128 += static_cast<char>(c);
  const std::string texts[] = {
      "",
      "plain",
      every_byte_below_128,
      R"([{"a":"b\"c\\d"}])",
      "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 \xE2\x80\xA8",
      std::string(100000, 'x') + "\n\"",
  };
  for (const auto& text : texts) {
    std::string body = "head:";
    append_json_string_body(body, text);
    const std::string quoted = nlohmann::json(text).dump();
    EXPECT_EQ(body, "head:" + quoted.substr(1, quoted.size() - 2)) << text.substr(0, 40);
  }
}

}  // namespace
