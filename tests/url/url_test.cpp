#include "shell/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* kFails = nullptr;

struct Case {
  const char* input;
  const char* href;  // kFails when the parse must fail
  const char* base = nullptr;
};

// Parses every case and compares the href (or the failure) with the table.
void check_table(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("input <") + c.input + ">" +
                 (c.base ? std::string(" base <") + c.base + ">" : std::string()));
    std::optional<shell::Url> base;
    if (c.base) {
      auto b = shell::parse_url(c.base);
      ASSERT_TRUE(b.ok()) << b.error().message;
      base = b.value();
    }
    auto r = shell::parse_url(c.input, base ? &*base : nullptr);
    if (c.href == kFails) {
      EXPECT_FALSE(r.ok()) << "parsed as " << r->href();
      if (!r.ok()) {
        EXPECT_EQ(r.error().message.rfind("invalid URL", 0), 0u) << r.error().message;
      }
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->href(), c.href);
    // The href must read back as itself.
    auto again = shell::parse_url(r->href());
    ASSERT_TRUE(again.ok()) << again.error().message;
    EXPECT_EQ(again->href(), r->href());
  }
}

TEST(UrlParse, BackslashesAndWhitespace) {
  check_table({
      {"http:\\\\example.com\\a\\b", "http://example.com/a/b"},
      {"https://a/b\\c\\..\\d", "https://a/b/d"},
      {"foo://a/b\\c", "foo://a/b\\c"},
      {"foo:\\\\x\\y", "foo:\\\\x\\y"},
      {"\\\\server\\file", "http://server/file", "http://example.org/a"},
      {"\\x", "http://example.org/x", "http://example.org/a/b"},
      {"ht\ttp://ex\nample.com/p\ra\tth", "http://example.com/path"},
      {"\x01 \x1f http://a/b \x7f", "http://a/b%20%7F"},
      {" \t http://a/b \x1f\x00 ", "http://a/b"},
      {"http://a/b c", "http://a/b%20c"},
  });
}

TEST(UrlParse, SpecialSchemeWithoutSlashes) {
  check_table({
      {"http:example.com/", "http://example.com/"},
      {"http:/example.com/", "http://example.com/"},
      {"http:///example.com/", "http://example.com/"},
      {"https:\\\\\\example.com", "https://example.com/"},
      {"HTTP://EXAMPLE.COM", "http://example.com/"},
      // Same scheme as the base: a relative reference.
      {"http:g", "http://a/b/g", "http://a/b/c"},
      {"http:/g", "http://a/g", "http://a/b/c"},
      {"http://g", "http://g/", "http://a/b/c"},
      // Another special scheme: its own authority.
      {"https:g", "https://g/", "http://a/b/c"},
  });
}

TEST(UrlParse, Ipv4Forms) {
  check_table({
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://127.1/", "http://127.0.0.1/"},
      {"http://0300.0250.0.1/", "http://192.168.0.1/"},
      {"http://4294967295/", "http://255.255.255.255/"},
      {"http://0xffffffff/", "http://255.255.255.255/"},
      {"http://0.0x300/", "http://0.0.3.0/"},
      {"http://1.2.3.4./", "http://1.2.3.4/"},
      {"http://0x/", "http://0.0.0.0/"},
      {"http://0X7F.0.0.1/", "http://127.0.0.1/"},
      {"http://１２７.０.０.１/", "http://127.0.0.1/"},
      {"https://0x7f.1:8443/", "https://127.0.0.1:8443/"},
      // Not ending in a number: a domain.
      {"http://1.2.3.4a/", "http://1.2.3.4a/"},
      {"http://0x7g/", "http://0x7g/"},
      // Non-special hosts are opaque and kept as written.
      {"foo://127.1/", "foo://127.1/"},
      {"http://4294967296/", kFails},
      {"http://0x100000000/", kFails},
      {"http://256.0.0.1/", kFails},
      {"http://1.256.0.1/", kFails},
      {"http://1.2.65536/", kFails},
      {"http://1.2.3.4.5/", kFails},
      {"http://999999999999999999999999/", kFails},
      {"http://09.1/", kFails},
      {"http://foo.09/", kFails},
      {"http://foo.0x/", kFails},
      {"http://1..2/", kFails},
  });
}

TEST(UrlParse, Ipv6) {
  check_table({
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
      {"http://[::ffff:1.2.3.4]/", "http://[::ffff:102:304]/"},
      {"http://[::127.0.0.1]/", "http://[::7f00:1]/"},
      {"http://[1:0:0:2::3:0]/", "http://[1::2:0:0:3:0]/"},
      {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
      {"http://[0:0:1:0:0:0:0:0]/", "http://[0:0:1::]/"},
      {"http://[1:2:3:4:5:6:7:8]/", "http://[1:2:3:4:5:6:7:8]/"},
      {"http://[1:0:3:4:5:6:7:8]/", "http://[1:0:3:4:5:6:7:8]/"},
      {"http://[::]/", "http://[::]/"},
      {"http://[ABCD:0000::]:8080/x", "http://[abcd::]:8080/x"},
      {"foo://[::1]/", "foo://[::1]/"},
      {"http://[::1", kFails},
      {"http://[::1]x/", kFails},
      {"http://[]/", kFails},
      {"http://[1:2:3:4:5:6:7:8:9]/", kFails},
      {"http://[1::2::3]/", kFails},
      {"http://[:1]/", kFails},
      {"http://[1:2:3]/", kFails},
      {"http://[1:]/", kFails},
      {"http://[g::]/", kFails},
      {"http://[12345::]/", kFails},
      {"http://[::1.2.3]/", kFails},
      {"http://[::1.2.3.256]/", kFails},
      {"http://[::01.2.3.4]/", kFails},
      {"http://[::1.2.3.4.5]/", kFails},
      {"http://[1:2:3:4:5:6:7:1.2.3.4]/", kFails},
  });
}

TEST(UrlParse, Ports) {
  check_table({
      {"https://a:443/", "https://a/"},
      {"http://a:80/", "http://a/"},
      {"http://a:0080/", "http://a/"},
      {"ws://a:80/", "ws://a/"},
      {"wss://a:443/", "wss://a/"},
      {"ftp://a:21/", "ftp://a/"},
      {"https://a:80/", "https://a:80/"},
      {"foo://a:80/", "foo://a:80/"},
      {"http://a:/", "http://a/"},
      {"http://a:0/", "http://a:0/"},
      {"http://a:65535/", "http://a:65535/"},
      {"http://a:65536/", kFails},
      {"http://a:99999999999999999999/", kFails},
      {"http://a:8a/", kFails},
      {"http://a:-1/", kFails},
      {"http://:80/", kFails},
  });
}

TEST(UrlParse, DotSegments) {
  check_table({
      {"http://a/b/c/./../d", "http://a/b/d"},
      {"http://a/../../x", "http://a/x"},
      {"http://a/b/%2e/c", "http://a/b/c"},
      {"http://a/b/%2E%2e/c", "http://a/c"},
      {"http://a/b/.%2e", "http://a/"},
      {"http://a/b/%2e.", "http://a/"},
      {"http://a/b/..", "http://a/"},
      {"http://a/b/.", "http://a/b/"},
      {"http://a/b/...", "http://a/b/..."},
      {"http://a/b/%2e%2f", "http://a/b/%2e%2f"},
      {"http://a/b\\..\\c", "http://a/c"},
      {"foo://a/b/../c", "foo://a/c"},
      {"foo://a/b\\..\\c", "foo://a/b\\..\\c"},
      // A leading empty segment of a host-less path must not read back as a host.
      {"foo:/a/../.././/b", "foo:/.//b"},
      {"foo:/.//b", "foo:/.//b"},
  });
}

TEST(UrlParse, PercentEncodeSetsPerComponent) {
  check_table({
      {"http://a/a b\"c<d>e`f{g}h|i", "http://a/a%20b%22c%3Cd%3Ee%60f%7Bg%7Dh|i"},
      {"http://a/%zz%41", "http://a/%zz%41"},
      {"http://a/?q='x y'<>\"{}`", "http://a/?q=%27x%20y%27%3C%3E%22{}`"},
      {"foo://a/?q='x y'", "foo://a/?q='x%20y'"},
      {"http://a/#a b\"<>`{}'#", "http://a/#a%20b%22%3C%3E%60{}'#"},
      {"http://a/é?é#é", "http://a/%C3%A9?%C3%A9#%C3%A9"},
      {"http://a/\x01?\x02#\x03x", "http://a/%01?%02#%03x"},
      {"http://a b:c d@h/", "http://a%20b:c%20d@h/"},
      {"http://a;b=c[d]^e|f`:p;w@h/", "http://a%3Bb%3Dc%5Bd%5D%5Ee%7Cf%60:p%3Bw@h/"},
      // Ill-formed UTF-8 is the replacement character.
      {"http://a/\xff", "http://a/%EF%BF%BD"},
      {"http://a/\xe2\x82", "http://a/%EF%BF%BD"},
  });
}

TEST(UrlParse, DomainsThroughIdna) {
  check_table({
      {"https://ÉXAMPLE.com/", "https://xn--xample-9ua.com/"},
      {"http://Bücher.example/", "http://xn--bcher-kva.example/"},
      {"http://faß.de/", "http://xn--fa-hia.de/"},
      {"http://%E2%98%83.com/", "http://xn--n3h.com/"},
      {"http://ＥＸＡＭＰＬＥ.com/", "http://example.com/"},
      {"http://XN--XAMPLE-9UA.com/", "http://xn--xample-9ua.com/"},
      {"http://a%41.com/", "http://aa.com/"},
      {"http://a_b.com/", "http://a_b.com/"},
      {"http://-a-.com/", "http://-a-.com/"},
      {"http://a..b/", "http://a..b/"},
      {"http://xn--a.com/", kFails},
      {"http://xn--/", kFails},
      {"http://a\xe2\x80\x8d"
       "b.com/",
       kFails},  // a joiner between Latin letters
      {"http://\xd7\x90"
       "a.com/",
       kFails},                    // a right-to-left label with a Latin letter
      {"http://%C2%AD/", kFails},  // maps to nothing
      {"http://\xff/", kFails},
      {"http://a%2Fb/", kFails},
      {"http://%25/", kFails},
      {"http://ex%00ample/", kFails},
      {"http://a<b/", kFails},
      {"http://a^b/", kFails},
  });
}

TEST(UrlParse, OpaqueHosts) {
  check_table({
      {"foo://HoSt/", "foo://HoSt/"},
      {"foo://a%20b/", "foo://a%20b/"},
      {"foo://é/", "foo://%C3%A9/"},
      {"foo://", "foo://"},
      {"foo:///p", "foo:///p"},
      {"foo://a b/", kFails},
      {"foo://a^b/", kFails},
      {"foo://a<b/", kFails},
  });
}

TEST(UrlParse, Credentials) {
  check_table({
      {"https://user:pass@host/", "https://user:pass@host/"},
      {"https://user@host/", "https://user@host/"},
      {"https://:pass@host/", "https://:pass@host/"},
      {"https://user:@host/", "https://user@host/"},
      {"https://:@host/", "https://host/"},
      {"http://@host/", "http://host/"},
      {"http://us;er:p@ss@h/", "http://us%3Ber:p%40ss@h/"},
      {"http://a:b:c@h/", "http://a:b%3Ac@h/"},
      {"foo://user:pw@h:9/", "foo://user:pw@h:9/"},
      {"http://a@/", kFails},
      {"http://user@/x", kFails},
  });
}

TEST(UrlParse, OpaquePaths) {
  check_table({
      {"mailto:someone@example.com?subject=hi there",
       "mailto:someone@example.com?subject=hi%20there"},
      {"javascript:alert('x y')", "javascript:alert('x y')"},
      {"data:text/plain,a b\x01"
       "c",
       "data:text/plain,a b%01c"},
      {"data:space ?query", "data:space%20?query"},
      {"about:blank", "about:blank"},
      {"sc:\\../", "sc:\\../"},
      {"#frag", "mailto:x?q#frag", "mailto:x?q#old"},
      {"#frag", "mailto:x#frag", "mailto:x"},
      {"foo", kFails, "mailto:x"},
      {"?q", kFails, "mailto:x"},
  });
}

TEST(UrlParse, FileUrlsAndDriveLetters) {
  check_table({
      {"file:///C:/x/../../y", "file:///C:/y"},
      {"file:///C|/x", "file:///C:/x"},
      {"file://C:/x", "file:///C:/x"},
      {"file:C:/x", "file:///C:/x"},
      {"file:/C|", "file:///C:"},
      {"file:///C:/..", "file:///C:/"},
      {"file://localhost/x", "file:///x"},
      {"file://LOCALHOST/x", "file:///x"},
      {"file://host/share", "file://host/share"},
      {"file://[::1]/x", "file://[::1]/x"},
      {"file:x", "file:///x"},
      {"file:", "file:///"},
      {"file:\\\\h\\p", "file://h/p"},
      {"file:///a/b/../../..", "file:///"},
      {"file://a b/", kFails},
      // Against a file base; a drive letter survives absolute paths.
      {"/x", "file:///C:/x", "file:///C:/a/b"},
      {"..\\..\\..\\x", "file:///C:/x", "file:///C:/a/b"},
      {"/D:/y", "file:///D:/y", "file:///C:/a/b"},
      {"D:/y", "d:/y", "file:///C:/a/b"},
      {"d|", "file:///d:", "file:///C:/a/b"},
      {"?q", "file:///C:/a/b?q", "file:///C:/a/b?old"},
      {"#f", "file:///C:/a/b?old#f", "file:///C:/a/b?old"},
      {"", "file:///C:/a/b?old", "file:///C:/a/b?old#f"},
      {"x", "file://h/a/x", "file://h/a/b"},
      {"//server/x", "file://server/x", "file:///C:/a/b"},
      {"/x", "file://h/x", "file://h/a/b"},
  });
}

TEST(UrlParse, RelativeReferences) {
  const char* base = "http://u:p@a.com:8080/b/c/d;p?q#f";
  check_table({
      {"g", "http://u:p@a.com:8080/b/c/g", base},
      {"./g", "http://u:p@a.com:8080/b/c/g", base},
      {"g/", "http://u:p@a.com:8080/b/c/g/", base},
      {"/g", "http://u:p@a.com:8080/g", base},
      {"//g", "http://g/", base},
      {"//h/p", "http://h/p", base},
      {"?y", "http://u:p@a.com:8080/b/c/d;p?y", base},
      {"#s", "http://u:p@a.com:8080/b/c/d;p?q#s", base},
      {"", "http://u:p@a.com:8080/b/c/d;p?q", base},
      {".", "http://u:p@a.com:8080/b/c/", base},
      {"..", "http://u:p@a.com:8080/b/", base},
      {"../x", "http://u:p@a.com:8080/b/x", base},
      {"../../../x", "http://u:p@a.com:8080/x", base},
      {"g;x?y#s", "http://u:p@a.com:8080/b/c/g;x?y#s", base},
      {"\\g", "http://u:p@a.com:8080/g", base},
      {"https://other/", "https://other/", base},
      {"../x", "foo://h/x", "foo://h/a/b"},
      {"?q", "foo://h/a/b?q", "foo://h/a/b"},
      {"/x", "foo://h/x", "foo://h/a/b"},
      {"\\x", "foo://h/a/\\x", "foo://h/a/b"},
      {"x", "foo:/a/x", "foo:/a/b"},
      {"//h", "foo://h", "foo:/a/b"},
      // No base, or nothing to resolve against.
      {"", kFails},
      {"g", kFails},
      {"//h/p", kFails},
      {"1http://a/", kFails},
  });
}

TEST(UrlParse, Failures) {
  check_table({
      {"https://", kFails},
      {"http://", kFails},
      {"http:///", kFails},
      {"http://?x", kFails},
      {"http://[::1", kFails},
      {"https://a b/", kFails},
      {"http://a:65536/", kFails},
      {"https://:443/", kFails},
      {"http://a:b/", kFails},
      {"file://xn--a/", kFails},
  });
}

struct Components {
  const char* input;
  const char* scheme;
  const char* username;
  const char* password;
  bool has_host;
  const char* host;
  std::optional<int> port;
  std::optional<int> port_or_default;
  const char* pathname;
  const char* query;     // nullptr when absent
  const char* fragment;  // nullptr when absent
  bool special;
  bool opaque_path;
};

TEST(UrlParse, ComponentAccessors) {
  const std::vector<Components> table = {
      {"https://user:pw@Example.com:8443/a/b?x=1#top", "https", "user", "pw", true, "example.com",
       8443, 8443, "/a/b", "x=1", "top", true, false},
      {"https://example.com", "https", "", "", true, "example.com", std::nullopt, 443, "/", nullptr,
       nullptr, true, false},
      {"http://h/?#", "http", "", "", true, "h", std::nullopt, 80, "/", "", "", true, false},
      {"http://[::1]:80/p", "http", "", "", true, "[::1]", std::nullopt, 80, "/p", nullptr, nullptr,
       true, false},
      {"wss://h:1/", "wss", "", "", true, "h", 1, 1, "/", nullptr, nullptr, true, false},
      {"file:///C:/x", "file", "", "", true, "", std::nullopt, std::nullopt, "/C:/x", nullptr,
       nullptr, true, false},
      {"foo://h:5/p?q#f", "foo", "", "", true, "h", 5, 5, "/p", "q", "f", false, false},
      {"foo:/.//p", "foo", "", "", false, "", std::nullopt, std::nullopt, "//p", nullptr, nullptr,
       false, false},
      {"foo:", "foo", "", "", false, "", std::nullopt, std::nullopt, "", nullptr, nullptr, false,
       true},
      {"mailto:a@b?c#d", "mailto", "", "", false, "", std::nullopt, std::nullopt, "a@b", "c", "d",
       false, true},
  };
  for (const Components& t : table) {
    SCOPED_TRACE(t.input);
    auto r = shell::parse_url(t.input);
    ASSERT_TRUE(r.ok()) << r.error().message;
    const shell::Url& u = r.value();
    EXPECT_EQ(u.scheme(), t.scheme);
    EXPECT_EQ(u.username(), t.username);
    EXPECT_EQ(u.password(), t.password);
    EXPECT_EQ(u.has_host(), t.has_host);
    EXPECT_EQ(u.host(), t.host);
    EXPECT_EQ(u.port().has_value(), t.port.has_value());
    EXPECT_EQ(u.port() ? int{*u.port()} : -1, t.port.value_or(-1));
    EXPECT_EQ(u.port_or_default().has_value(), t.port_or_default.has_value());
    EXPECT_EQ(u.port_or_default() ? int{*u.port_or_default()} : -1, t.port_or_default.value_or(-1));
    EXPECT_EQ(u.pathname(), t.pathname);
    EXPECT_EQ(u.query().has_value(), t.query != nullptr);
    EXPECT_EQ(u.query().value_or("(absent)"), t.query ? t.query : "(absent)");
    EXPECT_EQ(u.fragment().has_value(), t.fragment != nullptr);
    EXPECT_EQ(u.fragment().value_or("(absent)"), t.fragment ? t.fragment : "(absent)");
    EXPECT_EQ(u.is_special(), t.special);
    EXPECT_EQ(u.has_opaque_path(), t.opaque_path);
  }
}

TEST(UrlOrigin, TuplesAndOpaqueOrigins) {
  struct OriginCase {
    const char* input;
    const char* serialized;
  };
  const std::vector<OriginCase> table = {
      {"https://a.com:443/x?y#z", "https://a.com"},
      {"https://user:pw@A.com:8443/", "https://a.com:8443"},
      {"http://a.com:8080", "http://a.com:8080"},
      {"ws://[::1]:9/", "ws://[::1]:9"},
      {"wss://h/", "wss://h"},
      {"ftp://h:21/", "ftp://h"},
      {"http://0x7f.1/", "http://127.0.0.1"},
      {"blob:https://a.com:8443/uuid", "https://a.com:8443"},
      {"blob:http://a.com/uuid", "http://a.com"},
      {"file:///x", "null"},
      {"blob:file:///x", "null"},
      {"blob:foo", "null"},
      {"blob:ws://h/", "null"},
      {"data:,x", "null"},
      {"javascript:alert(1)", "null"},
      {"foo://h/", "null"},
  };
  for (const OriginCase& t : table) {
    SCOPED_TRACE(t.input);
    auto r = shell::parse_url(t.input);
    ASSERT_TRUE(r.ok()) << r.error().message;
    const shell::UrlOrigin o = r->origin();
    EXPECT_EQ(o.serialize(), t.serialized);
    EXPECT_EQ(o.opaque, std::string(t.serialized) == "null");
  }
  auto a = shell::parse_url("https://A.com:443/one");
  auto b = shell::parse_url("https://a.com/two?x");
  auto c = shell::parse_url("https://a.com:444/");
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());
  EXPECT_EQ(a->origin(), b->origin());
  EXPECT_NE(a->origin(), c->origin());
  auto f = shell::parse_url("file:///etc/passwd");
  ASSERT_TRUE(f.ok());
  EXPECT_NE(f->origin(), f->origin()) << "an opaque origin is same-origin with nothing";
  EXPECT_EQ(a->origin().scheme, "https");
  EXPECT_EQ(a->origin().host, "a.com");
  EXPECT_FALSE(a->origin().port.has_value());
  EXPECT_EQ(c->origin().port, std::optional<std::uint16_t>(444));
}

TEST(UrlParse, ReportsTheValidationError) {
  auto r = shell::parse_url("http://a:65536/");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "invalid URL: port-out-of-range");
  auto h = shell::parse_url("https://");
  ASSERT_FALSE(h.ok());
  EXPECT_EQ(h.error().message, "invalid URL: host-missing");
}

// Parsers share one IDNA instance and each thread has its own scratch record.
TEST(UrlParse, ConcurrentParsesAgree) {
  const std::vector<std::pair<const char*, const char*>> inputs = {
      {"https://ÉXAMPLE.com/a/../b?q#f", "https://xn--xample-9ua.com/b?q#f"},
      {"http://0x7f.1:8080/x", "http://127.0.0.1:8080/x"},
      {"http://[::ffff:1.2.3.4]/", "http://[::ffff:102:304]/"},
      {"file://C:/x", "file:///C:/x"},
  };
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        const auto& [in, want] = inputs[(i + t) % inputs.size()];
        auto r = shell::parse_url(in);
        if (!r.ok() || r->href() != want) ++mismatches[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int m : mismatches) EXPECT_EQ(m, 0);
}

// Rebuilds the href from the accessors, which checks every recorded offset.
std::string rebuild(const shell::Url& u) {
  std::string out(u.scheme());
  out += ':';
  if (u.has_host()) {
    out += "//";
    if (!u.username().empty() || !u.password().empty()) {
      out += u.username();
      if (!u.password().empty()) out.append(":").append(u.password());
      out += '@';
    }
    out += u.host();
    if (u.port()) out.append(":").append(std::to_string(*u.port()));
  } else if (!u.has_opaque_path() && u.pathname().starts_with("//")) {
    out += "/.";
  }
  out += u.pathname();
  if (u.query()) out.append("?").append(*u.query());
  if (u.fragment()) out.append("#").append(*u.fragment());
  return out;
}

// Inputs glued from the tokens that steer the parser: every href must read
// back as itself, and the accessors must cover it exactly.
TEST(UrlParse, GeneratedInputsRoundTrip) {
  const std::vector<std::string> tokens = {
      "http:", "https:", "file:", "foo:", "/",  "//", "\\",        ".",     "..",   "%2e",
      "?",     "#",      "@",     ":",    "[",  "]",  "::",        "1",     "0x",   "255",
      "a",     "B",      "é",     " ",    "\t", "C:", "C|",        "%",     "%41",  "xn--",
      "[::1]", "80",     "443",   "\x01", ";",  "'",  "localhost", "blob:", "data:"};
  auto http = shell::parse_url("http://u:p@h.com:81/a/b/c?q#f");
  auto file = shell::parse_url("file:///C:/a/b");
  auto other = shell::parse_url("foo://h/a/b");
  auto opaque = shell::parse_url("mailto:x?y");
  ASSERT_TRUE(http.ok() && file.ok() && other.ok() && opaque.ok());
  const shell::Url* bases[] = {nullptr, &http.value(), &file.value(), &other.value(),
                               &opaque.value()};
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  int parsed = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string input;
    for (std::uint32_t k = next() % 9; k > 0; --k) input += tokens[next() % tokens.size()];
    auto r = shell::parse_url(input, bases[next() % std::size(bases)]);
    if (!r.ok()) continue;
    ++parsed;
    SCOPED_TRACE("input <" + input + "> href <" + r->href() + ">");
    EXPECT_EQ(rebuild(*r), r->href());
    auto again = shell::parse_url(r->href());
    ASSERT_TRUE(again.ok()) << again.error().message;
    ASSERT_EQ(again->href(), r->href());
    EXPECT_EQ(again->origin().serialize(), r->origin().serialize());
  }
  EXPECT_GT(parsed, 5000);
}

TEST(UrlParse, LongInputsKeepWorking) {
  const std::string long_path(200000, 'a');
  auto r = shell::parse_url("https://h/" + long_path + "?" + long_path);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->pathname().size(), long_path.size() + 1);
  EXPECT_EQ(r->query()->size(), long_path.size());
  auto small = shell::parse_url("https://h/x");
  ASSERT_TRUE(small.ok());
  EXPECT_EQ(small->href(), "https://h/x");
}

}  // namespace
