#include "context/permission_manifests.hpp"

#include <gtest/gtest.h>

#include <set>

namespace velloran {
namespace {

class Manifests : public ::testing::Test {
 protected:
  const PermissionManifestMap map = build_permission_manifests();
};

TEST_F(Manifests, ElevenKeysInByteOrder) {
  std::vector<std::string> keys;
  for (const auto& [key, m] : map) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"core", "core:app", "core:event", "core:image",
                                            "core:menu", "core:path", "core:resources", "core:tray",
                                            "core:webview", "core:window", "store"}));
}

TEST_F(Manifests, CountsAndDefaultSetsPerManifest) {
  struct Row {
    const char* key;
    std::size_t commands;
    std::size_t defaults;
    const char* first_default;
    const char* last_default;
  };
  const Row rows[] = {
      {"core", 0, 9, "core:path:default", "core:tray:default"},
      {"core:app", 12, 5, "allow-version", "allow-bundle-type"},
      {"core:event", 4, 4, "allow-listen", "allow-emit-to"},
      {"core:image", 5, 5, "allow-new", "allow-size"},
      {"core:menu", 22, 22, "allow-new", "allow-set-icon"},
      {"core:path", 8, 8, "allow-resolve-directory", "allow-is-absolute"},
      {"core:resources", 1, 1, "allow-close", "allow-close"},
      {"core:tray", 11, 11, "allow-new", "allow-set-show-menu-on-left-click"},
      {"core:webview", 18, 4, "allow-get-all-webviews", "allow-internal-toggle-devtools"},
      {"core:window", 76, 26, "allow-get-all-windows", "allow-internal-toggle-maximize"},
      {"store", 14, 14, "allow-load", "allow-save"},
  };
  std::size_t commands = 0, permissions = 0, members = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.key);
    const PermissionManifest& m = map.at(r.key);
    EXPECT_EQ(m.permissions.size(), 2 * r.commands);
    ASSERT_TRUE(m.default_set.has_value());
    EXPECT_EQ(m.default_set->identifier, "default");
    EXPECT_EQ(m.default_set->description, "");
    ASSERT_EQ(m.default_set->members.size(), r.defaults);
    EXPECT_EQ(m.default_set->members.front(), r.first_default);
    EXPECT_EQ(m.default_set->members.back(), r.last_default);
    EXPECT_TRUE(m.extra_sets.empty());
    EXPECT_FALSE(m.scope_schema.has_value());
    commands += r.commands;
    permissions += m.permissions.size();
    members += m.default_set->members.size();
  }
  EXPECT_EQ(commands, 171u);
  EXPECT_EQ(permissions, 342u);
  EXPECT_EQ(members, 109u);
}

TEST_F(Manifests, EveryCommandHasOneAllowAndOneDenyPermission) {
  for (const auto& [key, m] : map) {
    SCOPED_TRACE(key);
    std::set<std::string> allowed, denied;
    bool deny_run = false;
    for (const auto& [id, p] : m.permissions) {
      EXPECT_EQ(id, p.identifier);
      EXPECT_FALSE(p.description || p.scope_allow || p.scope_deny || p.platforms || p.version);
      const bool allow = id.rfind("allow-", 0) == 0;
      ASSERT_TRUE(allow || id.rfind("deny-", 0) == 0) << id;
      // All allow permissions come first, then all deny permissions.
      EXPECT_FALSE(allow && deny_run) << id;
      deny_run = deny_run || !allow;
      const auto& named = allow ? p.allowed_commands : p.denied_commands;
      const auto& other = allow ? p.denied_commands : p.allowed_commands;
      ASSERT_EQ(named.size(), 1u) << id;
      EXPECT_TRUE(other.empty()) << id;
      EXPECT_EQ(id, (allow ? "allow-" : "deny-") + permission_suffix(named[0]));
      (allow ? allowed : denied).insert(named[0]);
    }
    EXPECT_EQ(allowed, denied);
    // Group default sets name allow permissions of the same manifest.
    if (key != "core") {
      for (const auto& member : m.default_set->members) {
        EXPECT_TRUE(m.permissions.count(member) == 1 && member.rfind("allow-", 0) == 0) << member;
      }
    }
  }
}

TEST_F(Manifests, CoreDefaultSetNamesTheNineCoreDefaultSets) {
  std::set<std::string> expected;
  for (const auto& [key, m] : map) {
    if (key.rfind("core:", 0) == 0) expected.insert(key + ":default");
  }
  const auto& members = map.at("core").default_set->members;
  EXPECT_EQ(std::set<std::string>(members.begin(), members.end()), expected);
  EXPECT_EQ(members.size(), 9u);
  EXPECT_TRUE(map.at("core").permissions.empty());
}

TEST_F(Manifests, IdentifiersFollowTheNameRule) {
  EXPECT_EQ(permission_suffix("set_as_windows_menu_for_nsapp"), "set-as-windows-menu-for-nsapp");
  const auto& menu = map.at("core:menu").permissions;
  EXPECT_EQ(menu.count("allow-set-as-windows-menu-for-nsapp"), 1u);
  EXPECT_EQ(menu.count("deny-set-as-windows-menu-for-nsapp"), 1u);
  std::size_t longest = 0;
  for (const auto& [key, m] : map) {
    for (const auto& [id, p] : m.permissions) longest = std::max(longest, id.size());
  }
  EXPECT_EQ(longest, std::string("allow-set-as-windows-menu-for-nsapp").size());
  EXPECT_EQ(map.at("core:resources").permissions.begin()->first, "allow-close");
  // Names shared between groups give separate, identical entries.
  for (const char* k : {"core:image", "core:menu", "core:tray"}) {
    EXPECT_EQ(map.at(k).permissions.at("allow-new").allowed_commands,
              std::vector<std::string>{"new"});
  }
  for (const char* k : {"core:menu", "store"})
    EXPECT_EQ(map.at(k).permissions.count("deny-get"), 1u);
}

}  // namespace
}  // namespace velloran
