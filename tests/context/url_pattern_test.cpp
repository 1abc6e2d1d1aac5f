#include "context/url_pattern.hpp"

#include <gtest/gtest.h>

namespace velloran {
namespace {

bool matches(const char* pattern, const char* url) {
  auto p = compile_url_pattern(pattern);
  EXPECT_TRUE(p.ok()) << pattern << ": " << (p.ok() ? "" : p.error().message);
  auto u = shell::parse_url(url);
  EXPECT_TRUE(u.ok()) << url;
  return p.ok() && u.ok() && p->matches(*u);
}

TEST(UrlPattern, MatchesPageUrls) {
  struct Case {
    const char* pattern;
    const char* url;
    bool match;
  };
  const Case cases[] = {
      // The grant block's forms.
      {"https://*", "https://a.example/x/y?q=1#f", true},
      {"https://*", "HTTPS://A.EXAMPLE/", true},
      {"https://*", "http://a.example/", false},
      {"https://*", "https://a.example:8443/", false},  // a left-out port is the default one
      {"file://*", "file:///home/u/page.html", true},
      {"file://*", "https://h.test/", false},
      {"http://*", "http://localhost/", true},
      {"http://*", "https://localhost/", false},
      {"asset://localhost/*", "asset://localhost/a/b.png", true},
      {"asset://localhost/*", "asset://localhost/", true},
      {"asset://localhost/*", "asset://other/a.png", false},
      {"asset://localhost/*", "asset://localhost", false},
      {"https://api.h.test/*", "https://api.h.test/v1/x?y", true},
      {"https://api.h.test/*", "https://API.h.test/", true},
      {"https://api.h.test/*", "https://api.h.test.evil.test/", false},
      {"https://api.h.test/*", "https://evil.test/api.h.test/", false},
      {"https://api.h.test/*", "http://api.h.test/", false},
      {"https://api.h.test/*", "https://api.h.test:444/", false},
      // Left-out or empty path, query and fragment match anything.
      {"https://h.test", "https://h.test/any/path?q#f", true},
      {"https://h.test/", "https://h.test/deep/er", true},
      {"https://h.test/a", "https://h.test/a?x#y", true},
      {"https://h.test/a", "https://h.test/ab", false},
      {"https://h.test/a?", "https://h.test/a?x=1", true},
      {"https://h.test/a?x=1", "https://h.test/a?x=2", false},
      {"https://h.test/a#top", "https://h.test/a#end", false},
      {"https://h.test/a/*/c", "https://h.test/a/b/b/c", true},
      {"https://h.test/a/*/c", "https://h.test/a/b/d", false},
      {"https://h.test/a b", "https://h.test/a%20b", true},
      // Ports and wildcards elsewhere.
      {"https://h.test:443/*", "https://h.test/", true},
      {"https://h.test:8443/*", "https://h.test:8443/x", true},
      {"https://h.test:8443/*", "https://h.test/x", false},
      {"https://h.test:*/*", "https://h.test:1234/", true},
      {"https://*.h.test/*", "https://a.h.test/", true},
      {"https://*.h.test/*", "https://h.test/", false},
      {"*://h.test/*", "wss://h.test/", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matches(c.pattern, c.url), c.match) << c.pattern << " vs " << c.url;
  }
}

TEST(UrlPattern, UnsupportedSyntaxDoesNotCompile) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://h.test/:id", "named groups"},
      {"https://h.test/(\\d+)", "regular expression groups"},
      {"https://h.test/{a}", "groups are not supported"},
      {"https://h.test/*?", "modifiers"},
      {"https://h.test/*+", "modifiers"},
      {"https://h.test/a+", "modifiers"},
      {"https://u:p@h.test/", "user name and password"},
      {"https://[::1]/", "IPv6"},
      {"https://h\xc3\xa9.test/", "unsupported character in the hostname"},
      {"https://h(x).test/", "unsupported character in the hostname"},
      {"https://h.test:99999/", "port out of range"},
      {"https://h.test:8x/", "unsupported character in the port"},
      {"https://h.test/a/../b", "dot segments"},
      {"data:text/plain,x", "authority"},
      {"/relative/*", "relative patterns"},
      {"", "relative patterns"},
      {"ht*p://h.test/", "protocol"},
  };
  for (const auto& [text, fragment] : cases) {
    auto p = compile_url_pattern(text);
    ASSERT_FALSE(p.ok()) << text;
    EXPECT_NE(p.error().message.find(fragment), std::string::npos)
        << text << ": " << p.error().message;
  }
  auto p = compile_url_pattern("https://h.test/:id");
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().message,
            "UrlPatternError { pos: 15, msg: \"named groups are not supported\" }");
}

}  // namespace
}  // namespace velloran
