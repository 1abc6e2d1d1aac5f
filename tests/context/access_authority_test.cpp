#include "context/access_authority.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "context/app_context.hpp"
#include "context/shell_context.hpp"

namespace velloran {
namespace {

shell::Caller caller(std::string window, shell::CallOrigin origin, std::string url,
                     std::string webview = "") {
  shell::Caller c;
  c.window_label = std::move(window);
  c.webview_label = webview.empty() ? c.window_label : std::move(webview);
  c.origin = origin;
  c.url = std::move(url);
  return c;
}

std::string host_of(std::string_view pattern) {  // "https://HOST/*" -> HOST
  pattern.remove_prefix(8);
  return std::string(pattern.substr(0, pattern.find('/')));
}

class Authority : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_authority = new AccessAuthority(
        make_access_authority(build_permission_manifests(), build_command_access_table()));
  }
  static void TearDownTestSuite() {
    delete s_authority;
    s_authority = nullptr;
  }
  static const AccessAuthority& authority() { return *s_authority; }

 private:
  static inline AccessAuthority* s_authority = nullptr;
};

TEST_F(Authority, HoldsBothInputsWhole) {
  EXPECT_EQ(authority().manifests().size(), 11u);
  EXPECT_EQ(authority().table().allowed_commands.size(), 120u);
  EXPECT_TRUE(authority().table().denied_commands.empty());
}

// Window label x page origin, and which entries of the block admit the page.
TEST_F(Authority, AdmissionTable) {
  const auto& remote = default_grant_texts().remote_origins;
  const std::string fixed[] = {host_of(remote[4]), host_of(remote[5]), host_of(remote[6])};
  using shell::CallOrigin;
  struct Page {
    CallOrigin origin;
    std::string url;
    std::vector<std::size_t> entries;  // admitting entries of one block, 1-based
  };
  const std::vector<Page> pages = {
      {CallOrigin::Local, "velloran://localhost/index.html", {1}},
      {CallOrigin::Remote, "https://anything.example/page?q=1", {2}},
      {CallOrigin::Remote, "https://" + fixed[0] + "/repos/x", {2, 6}},
      {CallOrigin::Remote, "https://" + fixed[1] + "/", {2, 7}},
      {CallOrigin::Remote, "https://" + fixed[2] + "/pay", {2, 8}},
      {CallOrigin::Remote, "file:///home/u/page.html", {3}},
      {CallOrigin::Remote, "http://plain.example/", {4}},
      {CallOrigin::Remote, "asset://localhost/pictures/a.png", {5}},
      {CallOrigin::Remote, "ftp://files.example/", {}},
      {CallOrigin::Remote, "data:text/html,hi", {}},
      {CallOrigin::Remote, "asset://elsewhere/a.png", {}},
      {CallOrigin::Remote, "not a url", {}},
      {CallOrigin::Remote, "", {}},
  };
  const char* labels[] = {"main", "Main", "main2", "main ", "", "my-label"};
  for (const Page& page : pages) {
    for (const char* label : labels) {
      SCOPED_TRACE(std::string(label) + " @ " + page.url);
      const shell::Caller c = caller(label, page.origin, page.url);
      const bool expected = std::string_view(label) == "main" && !page.entries.empty();
      // One grant under set_focus, three under listen.
      for (auto [key, grants] :
           {std::pair{"plugin:window|set_focus", 1u}, std::pair{"plugin:event|listen", 3u}}) {
        auto matched = authority().admits(key, c);
        ASSERT_EQ(matched.has_value(), expected) << key;
        if (!expected) continue;
        ASSERT_EQ(matched->size(), page.entries.size() * grants) << key;
        const auto& all = authority().table().allowed_commands.find(std::string_view(key))->second;
        for (std::size_t i = 0; i < matched->size(); ++i) {
          EXPECT_EQ((*matched)[i], all[page.entries[i % page.entries.size()] - 1]);
        }
      }
      // A key outside the table admits nobody.
      EXPECT_FALSE(authority().admits("plugin:store|get", c).has_value());
      EXPECT_FALSE(authority().admits("plugin:window|set_position", c).has_value());
    }
  }
}

TEST_F(Authority, LocalContentIsAdmittedOnlyByTheLocalEntry) {
  // A local page whose URL a remote pattern would match still counts as local.
  const shell::Caller c = caller("main", shell::CallOrigin::Local, "https://x.example/");
  auto matched = authority().admits("plugin:window|set_focus", c);
  ASSERT_TRUE(matched.has_value());
  ASSERT_EQ(matched->size(), 1u);
  EXPECT_TRUE(std::holds_alternative<LocalOrigin>((*matched)[0].origin));
}

TEST_F(Authority, WebViewLabelAloneAdmitsNothing) {
  const shell::Caller c = caller("other", shell::CallOrigin::Remote, "https://x.example/", "main");
  EXPECT_FALSE(authority().admits("plugin:window|set_focus", c).has_value());
}

// The shell's second gate over the table: its wildcard entries count only
// for the pages the shell's context names. The table itself names the asset
// scheme's host and the three fixed hosts; the application adds its site,
// here one with a port of its own.
TEST_F(Authority, TheShellServesOnlyThePagesItsContextNames) {
  shell::ShellContext context = make_shell_context(build_app_context());
  const auto& remote = default_grant_texts().remote_origins;
  const std::string fixed[] = {host_of(remote[4]), host_of(remote[5]), host_of(remote[6])};
  std::vector<std::string> named;
  for (const auto& o : context.command_origins) {
    EXPECT_FALSE(o.opaque);
    named.push_back(o.scheme + "://" + o.host + (o.port ? ":" + std::to_string(*o.port) : ""));
  }
  std::sort(named.begin(), named.end());
  std::vector<std::string> expected = {"asset://localhost", "https://" + fixed[0],
                                       "https://" + fixed[1], "https://" + fixed[2]};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(named, expected);

  const auto site = shell::parse_url("https://site.example:8443/");
  ASSERT_TRUE(site.ok());
  context.command_origins.push_back(site->origin());
  using shell::CallOrigin;
  const std::pair<shell::Caller, bool> pages[] = {
      {caller("main", CallOrigin::Local, "velloran://localhost/index.html"), true},
      {caller("main", CallOrigin::Remote, "https://site.example:8443/app/page?q=1#top"), true},
      {caller("main", CallOrigin::Remote, "asset://localhost/pictures/a.png"), true},
      {caller("main", CallOrigin::Remote, "https://" + fixed[0] + "/repos/x"), true},
      {caller("main", CallOrigin::Remote, "https://" + fixed[2] + "/pay"), true},
      // The table's wildcards admit these; the shell serves none of them.
      {caller("main", CallOrigin::Remote, "https://site.example/"), false},
      {caller("main", CallOrigin::Remote, "https://site.example:8444/"), false},
      {caller("main", CallOrigin::Remote, "http://site.example:8443/"), false},
      {caller("main", CallOrigin::Remote, "https://other.example/"), false},
      {caller("main", CallOrigin::Remote, "https://other.example:8443/"), false},
      {caller("main", CallOrigin::Remote, "https://" + fixed[0] + ":8443/"), false},
      {caller("main", CallOrigin::Remote, "http://" + fixed[1] + "/"), false},
      {caller("main", CallOrigin::Remote, "file:///home/u/page.html"), false},
      {caller("main", CallOrigin::Remote, "asset://elsewhere/a.png"), false},
      {caller("main", CallOrigin::Remote, "blob:https://site.example:8443/0a1b"), false},
      {caller("main", CallOrigin::Remote, "data:text/html,hi"), false},
      {caller("main", CallOrigin::Remote, "not a url"), false},
      // The table still judges the window.
      {caller("other", CallOrigin::Remote, "https://site.example:8443/"), false},
      {caller("other", CallOrigin::Local, "velloran://localhost/index.html"), false},
  };
  for (const auto& [c, admitted] : pages) {
    SCOPED_TRACE(c.window_label + " @ " + c.url);
    for (const char* key : {"plugin:window|set_focus", "plugin:event|listen"}) {
      EXPECT_EQ(shell::admits_shell_command(authority(), key, c, context.command_origins), admitted)
          << key;
    }
    // A key outside the table stays refused.
    EXPECT_FALSE(shell::admits_shell_command(authority(), "plugin:window|set_position", c,
                                             context.command_origins));
  }
  // With no origin named, only the application's own content is served.
  EXPECT_FALSE(shell::admits_shell_command(
      authority(), "plugin:event|listen",
      caller("main", CallOrigin::Remote, "https://site.example:8443/"), {}));
  EXPECT_TRUE(shell::admits_shell_command(
      authority(), "plugin:event|listen",
      caller("main", CallOrigin::Local, "velloran://localhost/index.html"), {}));
}

TEST(AccessRule, WebViewPatternAdmitsAndDeniedGrantsWin) {
  auto panel = parse_glob_pattern("panel-*");
  ASSERT_TRUE(panel.ok());
  CommandGrant by_webview{LocalOrigin{}, {}, {*panel}, std::nullopt};
  const shell::Caller c = caller("other", shell::CallOrigin::Local, "", "panel-1");
  EXPECT_TRUE(grant_admits(by_webview, CallerPage(c)));
  EXPECT_FALSE(grant_admits(by_webview,
                            CallerPage(caller("panel-1", shell::CallOrigin::Local, "", "view"))));

  CommandAccessTable table;
  table.allowed_commands.emplace("plugin:x|y", std::vector<CommandGrant>{by_webview});
  AccessAuthority allowing = make_access_authority({}, table);
  EXPECT_TRUE(allowing.admits("plugin:x|y", c).has_value());
  table.denied_commands.emplace("plugin:x|y", std::vector<CommandGrant>{by_webview});
  AccessAuthority denying = make_access_authority({}, std::move(table));
  EXPECT_FALSE(denying.admits("plugin:x|y", c).has_value());
}

}  // namespace
}  // namespace velloran
