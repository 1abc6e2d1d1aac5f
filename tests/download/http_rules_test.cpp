#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "command/http.hpp"

namespace {

namespace http = velloran::http;

shell::Url url(std::string_view text) {
  auto parsed = shell::parse_url(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return std::move(parsed).value();
}

// --- proxy choice ---

std::map<std::string, std::string>* g_env = nullptr;

const char* fake_env(const char* name) {
  auto it = g_env->find(name);
  return it == g_env->end() ? nullptr : it->second.c_str();
}

struct ProxyCase {
  const char* label;
  std::map<std::string, std::string> env;
  std::optional<std::string> http;
  std::optional<std::string> https;
  std::string no_proxy;
};

void PrintTo(const ProxyCase& c, std::ostream* os) {
  *os << c.label;
}

class ProxyChoice : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(ProxyChoice, FollowsPrecedence) {
  auto env = GetParam().env;
  g_env = &env;
  const auto config = http::proxy_config_from_env(&fake_env);
  g_env = nullptr;
  EXPECT_EQ(config.http, GetParam().http);
  EXPECT_EQ(config.https, GetParam().https);
  EXPECT_EQ(config.no_proxy, GetParam().no_proxy);
}

INSTANTIATE_TEST_SUITE_P(
    Env, ProxyChoice,
    ::testing::Values(
        ProxyCase{"none", {}, std::nullopt, std::nullopt, ""},
        ProxyCase{"upper_before_lower",
                  {{"HTTP_PROXY", "http://a:1"}, {"http_proxy", "http://b:2"}},
                  "http://a:1/",
                  std::nullopt,
                  ""},
        ProxyCase{"lower_alone", {{"https_proxy", "http://b:2"}}, std::nullopt, "http://b:2/", ""},
        ProxyCase{"cgi_ignores_http_proxy",
                  {{"HTTP_PROXY", "http://a:1"},
                   {"http_proxy", "http://b:2"},
                   {"REQUEST_METHOD", "GET"},
                   {"HTTPS_PROXY", "http://c:3"}},
                  std::nullopt,
                  "http://c:3/",
                  ""},
        ProxyCase{
            "cgi_falls_back_to_all",
            {{"HTTP_PROXY", "http://a:1"}, {"REQUEST_METHOD", ""}, {"ALL_PROXY", "http://d:4"}},
            "http://d:4/",
            "http://d:4/",
            ""},
        ProxyCase{"empty_upper_is_unusable_not_skipped",
                  {{"HTTP_PROXY", ""}, {"http_proxy", "http://b:2"}, {"all_proxy", "http://d:4"}},
                  "http://d:4/",
                  "http://d:4/",
                  ""},
        ProxyCase{"unusable_scheme_falls_back",
                  {{"HTTPS_PROXY", "ftp://x:1"}, {"ALL_PROXY", "socks5h://d:4"}},
                  "socks5h://d:4",
                  "socks5h://d:4",
                  ""},
        ProxyCase{"no_scheme_means_http",
                  {{"HTTP_PROXY", "p.local:3128"}},
                  "http://p.local:3128/",
                  std::nullopt,
                  ""},
        ProxyCase{"credentials_kept_for_the_proxy",
                  {{"HTTP_PROXY", "http://u:pw@p:8"}},
                  "http://u:pw@p:8/",
                  std::nullopt,
                  ""},
        ProxyCase{"no_proxy_upper_first",
                  {{"NO_PROXY", "a.example"}, {"no_proxy", "b.example"}},
                  std::nullopt,
                  std::nullopt,
                  "a.example"},
        ProxyCase{"no_proxy_lower",
                  {{"no_proxy", "b.example,127.0.0.1"}},
                  std::nullopt,
                  std::nullopt,
                  "b.example,127.0.0.1"}),
    [](const auto& info) { return std::string(info.param.label); });

// --- URLs in texts and headers ---

TEST(DisplayUrl, DropsCredentialsOnly) {
  EXPECT_EQ(http::display_url(url("http://u:p%40w@h.example:81/a?q#f")),
            "http://h.example:81/a?q#f");
  EXPECT_EQ(http::display_url(url("https://:pw@h.example/")), "https://h.example/");
  EXPECT_EQ(http::display_url(url("https://user@h.example/")), "https://h.example/");
  EXPECT_EQ(http::display_url(url("ftp://h.example/x")), "ftp://h.example/x");
}

struct RedirectCase {
  const char* from;
  const char* to;
  std::optional<std::string> referer;
  bool keeps_authorization;
};

void PrintTo(const RedirectCase& c, std::ostream* os) {
  *os << c.from << " -> " << c.to;
}

class RedirectRules : public ::testing::TestWithParam<RedirectCase> {};

TEST_P(RedirectRules, RefererAndAuthorization) {
  const auto& c = GetParam();
  EXPECT_EQ(http::referer_for_redirect(url(c.from), url(c.to)), c.referer);
  EXPECT_EQ(http::redirect_keeps_authorization(url(c.from), url(c.to)), c.keeps_authorization);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RedirectRules,
    ::testing::Values(
        RedirectCase{"http://u:p@a.example/x#frag", "http://a.example/y", "http://a.example/x",
                     true},
        RedirectCase{"http://a.example/x", "http://a.example:80/y", "http://a.example/x", true},
        RedirectCase{"http://a.example/x", "http://b.example/y", "http://a.example/x", false},
        RedirectCase{"http://a.example/x", "http://a.example:8080/y", "http://a.example/x", false},
        RedirectCase{"https://a.example/x?q", "https://a.example/y", "https://a.example/x?q", true},
        // Leaving https: no referer, and no credentials over a different scheme.
        RedirectCase{"https://a.example/x", "http://a.example:443/y", std::nullopt, false},
        RedirectCase{"http://a.example:443/x", "https://a.example/y", "http://a.example:443/x",
                     false}));

TEST(BasicAuthorization, DecodesPercentEscapesBeforeEncoding) {
  EXPECT_EQ(http::basic_authorization("user", "p%40ss"), "Basic dXNlcjpwQHNz");
  EXPECT_EQ(http::basic_authorization("Aladdin", "open%20sesame"),
            "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(http::basic_authorization("u", ""), "Basic dTo=");
}

TEST(StatusErrorText, OnlyClientAndServerErrors) {
  const std::string u = "http://h/x";
  // Both ends of each error range, and the statuses just outside them.
  const std::pair<long, std::optional<std::string>> cases[] = {
      {200, std::nullopt},
      {204, std::nullopt},
      {301, std::nullopt},
      {399, std::nullopt},
      {400, "HTTP status client error (400 Bad Request) for url (http://h/x)"},
      {404, "HTTP status client error (404 Not Found) for url (http://h/x)"},
      {499, "HTTP status client error (499 <unknown status code>) for url (http://h/x)"},
      {500, "HTTP status server error (500 Internal Server Error) for url (http://h/x)"},
      {599, "HTTP status server error (599 <unknown status code>) for url (http://h/x)"},
      {600, std::nullopt},
  };
  for (const auto& [status, text] : cases) {
    EXPECT_EQ(http::status_error_text(status, u), text) << status;
  }
}

}  // namespace
