// The asset scheme's file scope: pattern syntax, folder variables, and the
// allow and deny lists.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/file_scope.hpp"
#include "support/temp_home.hpp"

namespace {

shell::PathResolver resolver() {
  return shell::PathResolver("com.vlr.app.desktop", "/opt/velloran");
}

TEST(FileScope, PatternsMatchByComponent) {
  struct Case {
    std::string pattern;
    bool literal_dot;
    std::string path;
    bool matches;
  };
  const Case cases[] = {
      {"/srv/*.png", true, "/srv/a.png", true},
      {"/srv/*.png", true, "/srv/sub/a.png", false},
      {"/srv/*.png", true, "/srv/.hidden.png", false},
      {"/srv/*.png", false, "/srv/.hidden.png", true},
      {"/srv/*", true, "/srv/a/b", false},
      {"/srv/?x", true, "/srv/.x", false},
      {"/srv/**", true, "/srv", true},
      {"/srv/**", true, "/srv/a/b/c.txt", true},
      {"/srv/**", true, "/srv/a/.git/config", false},
      {"/srv/**", false, "/srv/a/.git/config", true},
      {"/srv/**/*.js", true, "/srv/x/y/app.js", true},
      {"/srv/**/*.js", true, "/srv/app.js", true},
      {"/srv/?.txt", true, "/srv/a.txt", true},
      {"/srv/?.txt", true, "/srv/ab.txt", false},
      {"/srv/[a-c]x", true, "/srv/bx", true},
      {"/srv/[a-c]x", true, "/srv/dx", false},
      {"/srv/[!a-c]x", true, "/srv/dx", true},
      {"/srv/[]]x", true, "/srv/]x", true},
      {"/srv/caf\xC3\xA9/?", true, "/srv/caf\xC3\xA9/\xC3\xA9", true},
      {"/srv/a", true, "/srv/a/", false},
      {"/srv/a", true, "/srv/ab", false},
  };
  for (const auto& c : cases) {
    auto glob = shell::PathGlob::compile("", c.pattern, c.literal_dot);
    ASSERT_TRUE(glob.ok()) << c.pattern << ": " << glob.error().message;
    EXPECT_EQ(glob->matches(c.path), c.matches) << c.pattern << " " << c.path;
  }
}

TEST(FileScope, APatternThatDoesNotCompileFailsTheScope) {
  const std::pair<std::string, std::string> bad[] = {
      {"/srv/[ab", "invalid glob pattern \"/srv/[ab\": invalid range pattern"},
      {"/srv/[z-a]", "invalid glob pattern \"/srv/[z-a]\": invalid range pattern"},
      {"/srv/a**",
       "invalid glob pattern \"/srv/a**\": recursive wildcards must form a single "
       "path component"},
      {"/srv/***",
       "invalid glob pattern \"/srv/***\": recursive wildcards must form a single "
       "path component"},
  };
  for (const auto& [pattern, text] : bad) {
    auto scope = shell::FileScope::compile({{"/ok/*"}, {pattern}, std::nullopt}, resolver());
    ASSERT_FALSE(scope.ok()) << pattern;
    EXPECT_EQ(scope.error().message, text);
  }
}

TEST(FileScope, FolderVariablesStandForTheirFolderTakenLiterally) {
  const std::string home = testing_support::test_home().string();
  const std::string data = home + "/.local/share/com.vlr.app.desktop";
  auto scope =
      shell::FileScope::compile({{"$APPDATA/img/**", "$RESOURCE", "$NOSUCH/**", "$PICTURE/**"},
                                 {"$APPDATA/img/secret/*"},
                                 false},
                                resolver());
  ASSERT_TRUE(scope.ok()) << scope.error().message;
  // The unknown variable and the folder this desktop lacks are left out.
  std::vector<std::string> kept;
  for (const auto& g : scope->allowed()) kept.push_back(g.text());
  EXPECT_EQ(kept, (std::vector<std::string>{data + "/img/**", "/opt/velloran"}));

  EXPECT_TRUE(scope->allows(data + "/img/a/b.png"));
  EXPECT_TRUE(scope->allows(data + "/img/.cache/b.png"));
  EXPECT_FALSE(scope->allows(data + "/img/secret/key.png"));
  EXPECT_TRUE(scope->allows("/opt/velloran"));
  EXPECT_FALSE(scope->allows("/opt/velloran/x"));
  EXPECT_FALSE(scope->allows(home + "/other"));
  // Glob characters in a folder's own name match only themselves.
  auto odd = shell::FileScope::compile({{"$RESOURCE/*"}, {}, std::nullopt},
                                       shell::PathResolver("id", "/opt/v[1]*"));
  ASSERT_TRUE(odd.ok());
  EXPECT_TRUE(odd->allows("/opt/v[1]*/file"));
  EXPECT_FALSE(odd->allows("/opt/v1x/file"));
}

TEST(FileScope, TheBuiltInEmptyScopeAllowsNothing) {
  auto scope = shell::FileScope::compile({{}, {}, false}, resolver());
  ASSERT_TRUE(scope.ok());
  EXPECT_FALSE(scope->allows("/"));
  EXPECT_FALSE(scope->allows(testing_support::test_home().string()));
}

}  // namespace
