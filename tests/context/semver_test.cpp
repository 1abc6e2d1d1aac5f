#include "context/semver.hpp"

#include <gtest/gtest.h>

namespace velloran {
namespace {

struct Valid {
  const char* text;
  SemVer expected;
};

TEST(ParseVersion, AcceptsWellFormedVersions) {
  const Valid cases[] = {
      {"1.0.0", {1, 0, 0, {}, {}}},
      {"0.0.0", {0, 0, 0, {}, {}}},
      {"10.20.30", {10, 20, 30, {}, {}}},
      {"1.2.3-alpha.1", {1, 2, 3, {"alpha", "1"}, {}}},
      {"1.0.0-0", {1, 0, 0, {"0"}, {}}},
      {"1.0.0-x-y.0a", {1, 0, 0, {"x-y", "0a"}, {}}},
      {"1.0.0+001.sha-5", {1, 0, 0, {}, {"001", "sha-5"}}},
      {"1.0.0-rc.1+build.7", {1, 0, 0, {"rc", "1"}, {"build", "7"}}},
      {"18446744073709551615.0.0", {18446744073709551615ULL, 0, 0, {}, {}}},
  };
  for (const Valid& c : cases) {
    auto v = parse_version(c.text);
    ASSERT_TRUE(v.ok()) << c.text << ": " << v.error().message;
    EXPECT_EQ(*v, c.expected) << c.text;
  }
}

TEST(ParseVersion, RejectsMalformedVersionsWithDebugForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "Error(\"empty string, expected a semver version\")"},
      {"1", "Error(\"unexpected end of input after major version number\")"},
      {"1.0", "Error(\"unexpected end of input after minor version number\")"},
      {"1.0.", "Error(\"unexpected end of input while parsing patch version number\")"},
      {"v1.0.0", "Error(\"unexpected character 'v' while parsing major version number\")"},
      {" 1.0.0", "Error(\"unexpected whitespace while parsing major version number\")"},
      {"1.0.0 ", "Error(\"unexpected whitespace after patch version number\")"},
      {"01.0.0", "Error(\"invalid leading zero in major version number\")"},
      {"1.00.0", "Error(\"invalid leading zero in minor version number\")"},
      {"1.0.0-", "Error(\"empty identifier segment in pre-release identifier\")"},
      {"1.0.0-a..b", "Error(\"empty identifier segment in pre-release identifier\")"},
      {"1.0.0-01", "Error(\"invalid leading zero in pre-release identifier\")"},
      {"1.0.0+", "Error(\"empty identifier segment in build metadata\")"},
      {"1.0.0-a$", "Error(\"unexpected character '$' while parsing pre-release identifier\")"},
      {"18446744073709551616.0.0",
       "Error(\"value of major version number exceeds the 64-bit range\")"},
  };
  for (const auto& [text, message] : cases) {
    auto v = parse_version(text);
    ASSERT_FALSE(v.ok()) << '"' << text << '"';
    EXPECT_EQ(v.error().message, message) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace velloran
