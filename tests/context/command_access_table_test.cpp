#include "context/command_access_table.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "context/permission_manifests.hpp"

namespace velloran {
namespace {

class AccessTable : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_table = new CommandAccessTable(build_command_access_table()); }
  static void TearDownTestSuite() {
    delete s_table;
    s_table = nullptr;
  }
  static const CommandAccessTable& table() { return *s_table; }

  // "plugin:window|set_focus" -> {"window", "set_focus"}
  static std::pair<std::string, std::string> split(const std::string& key) {
    const auto bar = key.find('|');
    return {key.substr(7, bar - 7), key.substr(bar + 1)};
  }

 private:
  static inline CommandAccessTable* s_table = nullptr;
};

TEST_F(AccessTable, TotalsAndOrder) {
  const auto& allowed = table().allowed_commands;
  ASSERT_EQ(allowed.size(), 120u);
  EXPECT_EQ(allowed.begin()->first, "plugin:app|app_hide");
  EXPECT_EQ(allowed.rbegin()->first, "plugin:window|unminimize");
  std::size_t entries = 0;
  std::map<std::size_t, int> keys_by_grants;
  for (const auto& [key, list] : allowed) {
    ASSERT_EQ(list.size() % 8, 0u) << key;
    EXPECT_EQ(list.capacity(), list.size()) << key;  // reserved exactly, never grown
    entries += list.size();
    ++keys_by_grants[list.size() / 8];
    EXPECT_GE(key.size(), 15u);
    EXPECT_LE(key.size(), 43u);
  }
  EXPECT_EQ(entries, 1704u);
  EXPECT_EQ(keys_by_grants, (std::map<std::size_t, int>{{1, 34}, {2, 79}, {3, 7}}));
  EXPECT_TRUE(table().denied_commands.empty());
  EXPECT_TRUE(table().command_scopes.empty());
  EXPECT_TRUE(table().global_scopes.empty());
  EXPECT_FALSE(table().has_app_manifest);
  // The compiled-in key list is itself sorted.
  const auto& keys = command_access_keys();
  for (std::size_t i = 1; i < keys.size(); ++i) EXPECT_LT(keys[i - 1].key, keys[i].key);
}

TEST_F(AccessTable, LookupsByExactKey) {
  const std::pair<const char*, std::size_t> cases[] = {
      {"plugin:window|set_focus", 8},
      {"plugin:event|listen", 24},
      {"plugin:app|name", 24},
      {"plugin:resources|close", 16},
      {"plugin:app|shell_version", 16},
      {"plugin:window|set_position", 0},
      {"plugin:webview|webview_close", 0},
      {"plugin:app|set_dock_visibility", 0},
      {"plugin:store|get", 0},
      {"plugin:store|set", 0},
      {"plugin:window|Set_focus", 0},
      {"plugin:window|set_focus ", 0},
      {"window|set_focus", 0},
      {"open_url", 0},
      {"run_command", 0},
      {"download_file", 0},
      {"get_exe_dir", 0},
      {"get_env_var", 0},
      {"find_port", 0},
  };
  for (const auto& [key, entries] : cases) {
    auto it = table().allowed_commands.find(std::string_view(key));
    const std::size_t found = it == table().allowed_commands.end() ? 0 : it->second.size();
    EXPECT_EQ(found, entries) << key;
  }
  // Neighbours that share a prefix keep byte order.
  auto before = [&](const char* a, const char* b) {
    auto& m = table().allowed_commands;
    return std::distance(m.begin(), m.find(std::string_view(a))) <
           std::distance(m.begin(), m.find(std::string_view(b)));
  };
  EXPECT_TRUE(
      before("plugin:menu|set_as_window_menu", "plugin:menu|set_as_windows_menu_for_nsapp"));
  EXPECT_TRUE(before("plugin:tray|set_icon", "plugin:tray|set_icon_as_template"));
}

TEST_F(AccessTable, EveryEntryIsTheGrantBlock) {
  const GrantTexts& texts = default_grant_texts();
  for (const auto& [key, list] : table().allowed_commands) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      const CommandGrant& g = list[i];
      const std::size_t slot = i % 8;
      if (slot == 0) {
        EXPECT_TRUE(std::holds_alternative<LocalOrigin>(g.origin)) << key;
      } else {
        ASSERT_TRUE(std::holds_alternative<RemoteOrigin>(g.origin)) << key;
        EXPECT_EQ(std::get<RemoteOrigin>(g.origin).pattern.text, texts.remote_origins[slot - 1]);
      }
      ASSERT_EQ(g.window_patterns.size(), 1u);
      EXPECT_EQ(g.window_patterns[0].text(), "main");
      EXPECT_TRUE(g.webview_patterns.empty());
      EXPECT_FALSE(g.scope_id.has_value());
      EXPECT_EQ(g, list[slot]);
    }
  }
}

TEST_F(AccessTable, AgreesWithThePermissionManifests) {
  const PermissionManifestMap manifests = build_permission_manifests();
  std::set<std::string> default_members;  // "window|set_focus" for each core default allow
  for (const auto& [key, m] : manifests) {
    if (key.rfind("core:", 0) != 0) continue;
    for (const auto& member : m.default_set->members) {
      default_members.insert(key.substr(5) + "|" + member);
    }
  }
  std::size_t multi = 0;
  for (const auto& [key, list] : table().allowed_commands) {
    const auto [group, command] = split(key);
    ASSERT_NE(group, "store") << key;
    const PermissionManifest& m = manifests.at("core:" + group);
    const std::string allow = "allow-" + permission_suffix(command);
    ASSERT_EQ(m.permissions.count(allow), 1u) << key;
    EXPECT_EQ(m.permissions.at(allow).allowed_commands, std::vector<std::string>{command});
    // Two or three grants exactly for the commands of the core default sets.
    const bool in_default = default_members.count(group + "|" + allow) == 1;
    EXPECT_EQ(list.size() >= 16, in_default) << key;
    multi += in_default;
  }
  EXPECT_EQ(multi, 86u);
  EXPECT_EQ(default_members.size(), 86u);
}

TEST_F(AccessTable, GrantsCopySharesTheCompiledOriginPattern) {
  std::vector<CommandGrant> list;
  list.reserve(16);
  append_grant(list);
  append_grant(list);
  ASSERT_EQ(list.size(), 16u);
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(list[i], list[i + 8]);
    if (i > 0) {
      // Each grant compiles its own patterns.
      EXPECT_NE(std::get<RemoteOrigin>(list[i].origin).pattern.compiled,
                std::get<RemoteOrigin>(list[i + 8].origin).pattern.compiled);
    }
  }
  CommandGrant copy = list[1];
  auto compiled = std::get<RemoteOrigin>(copy.origin).pattern.compiled;
  EXPECT_EQ(compiled, std::get<RemoteOrigin>(list[1].origin).pattern.compiled);
  list.clear();
  list.shrink_to_fit();
  // The copy keeps the shared pattern alive and usable.
  auto url = shell::parse_url("https://h.test/x");
  ASSERT_TRUE(url.ok());
  EXPECT_TRUE(std::get<RemoteOrigin>(copy.origin).pattern.compiled->matches(*url));
  EXPECT_EQ(compiled.use_count(), 2);
}

}  // namespace
}  // namespace velloran
