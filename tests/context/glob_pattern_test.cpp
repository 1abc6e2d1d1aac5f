#include "context/glob_pattern.hpp"

#include <gtest/gtest.h>

namespace velloran {
namespace {

TEST(GlobPattern, MatchesLabels) {
  struct Case {
    const char* pattern;
    const char* label;
    bool match;
  };
  const Case cases[] = {
      {"main", "main", true},    {"main", "Main", false},  // case-sensitive
      {"main", "main2", false},  {"main", "main ", false},
      {"main", "", false},       {"main", "mai", false},
      {"*", "", true},           {"*", "any label", true},
      {"main-*", "main-", true}, {"main-*", "main-2", true},
      {"main-*", "main", false}, {"*-view", "a-b-view", true},
      {"*a*b", "xaxxbyb", true}, {"*a*b", "xaxxby", false},
      {"m?in", "main", true},    {"m?in", "min", false},
      {"?", "\xc3\xa9", true},  // one character, two bytes
      {"??", "\xc3\xa9", false}, {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},   {"[!a-c]x", "dx", true},
      {"[!a-c]x", "ax", false},  {"[]]", "]", true},
      {"w[0-9]", "w7", true},
  };
  for (const Case& c : cases) {
    auto p = parse_glob_pattern(c.pattern);
    ASSERT_TRUE(p.ok()) << c.pattern;
    EXPECT_EQ(p->matches(c.label), c.match) << c.pattern << " vs '" << c.label << "'";
    EXPECT_EQ(p->text(), c.pattern);
  }
}

TEST(GlobPattern, RejectsBrokenPatternsWithPosition) {
  const std::pair<const char*, const char*> cases[] = {
      {"[abc", "PatternError { pos: 0, msg: \"unclosed character class\" }"},
      {"ma[z-a]", "PatternError { pos: 2, msg: \"invalid range pattern\" }"},
      {"main]", "PatternError { pos: 4, msg: \"unmatched ']'\" }"},
  };
  for (const auto& [text, message] : cases) {
    auto p = parse_glob_pattern(text);
    ASSERT_FALSE(p.ok()) << text;
    EXPECT_EQ(p.error().message, message);
  }
}

}  // namespace
}  // namespace velloran
