// The built context against its literal lists: every manifest's commands and
// default set in stored order, every access-table key with its number of
// grants. Compared entry by entry, so a swapped, misspelt or replaced member
// fails here even where counts and first/last members stay the same.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "context/app_context.hpp"

namespace velloran {
namespace {

using Names = std::vector<std::string_view>;

struct ManifestRow {
  std::string_view key;
  Names commands;     // in the order of the permissions map
  Names default_set;  // stored order
};

// `shell_version` is our name for the app group's query of the shell's own
// version; every other name is fixed.
const std::vector<ManifestRow>& manifest_rows() {
  static const std::vector<ManifestRow> rows = {
      {"core",
       {},
       {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
        "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
        "core:tray:default"}},
      {"core:app",
       {"app_hide", "app_show", "bundle_type", "default_window_icon",
        "fetch_data_store_identifiers", "identifier", "name", "remove_data_store", "set_app_theme",
        "set_dock_visibility", "shell_version", "version"},
       {"allow-version", "allow-name", "allow-shell-version", "allow-identifier",
        "allow-bundle-type"}},
      {"core:event",
       {"emit", "emit_to", "listen", "unlisten"},
       {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
      {"core:image",
       {"from_bytes", "from_path", "new", "rgba", "size"},
       {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
      {"core:menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"},
       {"allow-new",
        "allow-append",
        "allow-prepend",
        "allow-insert",
        "allow-remove",
        "allow-remove-at",
        "allow-items",
        "allow-get",
        "allow-popup",
        "allow-create-default",
        "allow-set-as-app-menu",
        "allow-set-as-window-menu",
        "allow-text",
        "allow-set-text",
        "allow-is-enabled",
        "allow-set-enabled",
        "allow-set-accelerator",
        "allow-set-as-windows-menu-for-nsapp",
        "allow-set-as-help-menu-for-nsapp",
        "allow-is-checked",
        "allow-set-checked",
        "allow-set-icon"}},
      {"core:path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"},
       {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
        "allow-dirname", "allow-extname", "allow-basename", "allow-is-absolute"}},
      {"core:resources", {"close"}, {"allow-close"}},
      {"core:tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
        "set_visible"},
       {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
        "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
        "allow-set-icon-as-template", "allow-set-show-menu-on-left-click"}},
      {"core:webview",
       {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
        "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize",
        "set_webview_background_color", "set_webview_focus", "set_webview_position",
        "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide", "webview_position",
        "webview_show", "webview_size"},
       {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
        "allow-internal-toggle-devtools"}},
      {"core:window",
       {"available_monitors",
        "center",
        "close",
        "create",
        "current_monitor",
        "cursor_position",
        "destroy",
        "get_all_windows",
        "hide",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "maximize",
        "minimize",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "request_user_attention",
        "scale_factor",
        "set_always_on_bottom",
        "set_always_on_top",
        "set_background_color",
        "set_badge_count",
        "set_badge_label",
        "set_closable",
        "set_content_protected",
        "set_cursor_grab",
        "set_cursor_icon",
        "set_cursor_position",
        "set_cursor_visible",
        "set_decorations",
        "set_effects",
        "set_enabled",
        "set_focus",
        "set_focusable",
        "set_fullscreen",
        "set_icon",
        "set_ignore_cursor_events",
        "set_max_size",
        "set_maximizable",
        "set_min_size",
        "set_minimizable",
        "set_overlay_icon",
        "set_position",
        "set_progress_bar",
        "set_resizable",
        "set_shadow",
        "set_simple_fullscreen",
        "set_size",
        "set_size_constraints",
        "set_skip_taskbar",
        "set_theme",
        "set_title",
        "set_title_bar_style",
        "set_visible_on_all_workspaces",
        "show",
        "start_dragging",
        "start_resize_dragging",
        "theme",
        "title",
        "toggle_maximize",
        "unmaximize",
        "unminimize"},
       {"allow-get-all-windows",    "allow-scale-factor",
        "allow-inner-position",     "allow-outer-position",
        "allow-inner-size",         "allow-outer-size",
        "allow-is-fullscreen",      "allow-is-minimized",
        "allow-is-maximized",       "allow-is-focused",
        "allow-is-decorated",       "allow-is-resizable",
        "allow-is-maximizable",     "allow-is-minimizable",
        "allow-is-closable",        "allow-is-visible",
        "allow-is-enabled",         "allow-title",
        "allow-current-monitor",    "allow-primary-monitor",
        "allow-monitor-from-point", "allow-available-monitors",
        "allow-cursor-position",    "allow-theme",
        "allow-is-always-on-top",   "allow-internal-toggle-maximize"}},
      {"store",
       {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload",
        "reset", "save", "set", "values"},
       {"allow-load", "allow-get-store", "allow-set", "allow-get", "allow-has", "allow-delete",
        "allow-clear", "allow-reset", "allow-keys", "allow-values", "allow-entries", "allow-length",
        "allow-reload", "allow-save"}},
  };
  return rows;
}

struct GrantRow {
  std::string_view command;
  std::size_t grants;
};

struct GroupRow {
  std::string_view group;
  std::vector<GrantRow> keys;  // key order
};

const std::vector<GroupRow>& access_rows() {
  static const std::vector<GroupRow> rows = {
      {"app",
       {{"app_hide", 1},
        {"app_show", 1},
        {"bundle_type", 2},
        {"default_window_icon", 1},
        {"identifier", 2},
        {"name", 3},
        {"set_app_theme", 1},
        {"shell_version", 2},
        {"version", 2}}},
      {"event", {{"emit", 3}, {"emit_to", 2}, {"listen", 3}, {"unlisten", 2}}},
      {"image", {{"from_bytes", 2}, {"from_path", 2}, {"new", 2}, {"rgba", 2}, {"size", 2}}},
      {"menu",
       {{"append", 2},
        {"create_default", 2},
        {"get", 2},
        {"insert", 2},
        {"is_checked", 2},
        {"is_enabled", 2},
        {"items", 2},
        {"new", 2},
        {"popup", 2},
        {"prepend", 2},
        {"remove", 2},
        {"remove_at", 2},
        {"set_accelerator", 2},
        {"set_as_app_menu", 2},
        {"set_as_help_menu_for_nsapp", 2},
        {"set_as_window_menu", 2},
        {"set_as_windows_menu_for_nsapp", 2},
        {"set_checked", 2},
        {"set_enabled", 2},
        {"set_icon", 2},
        {"set_text", 2},
        {"text", 2}}},
      {"path",
       {{"basename", 2},
        {"dirname", 2},
        {"extname", 2},
        {"is_absolute", 2},
        {"join", 2},
        {"normalize", 2},
        {"resolve", 2},
        {"resolve_directory", 2}}},
      {"resources", {{"close", 2}}},
      {"tray",
       {{"get_by_id", 2},
        {"new", 2},
        {"remove_by_id", 2},
        {"set_icon", 2},
        {"set_icon_as_template", 2},
        {"set_menu", 2},
        {"set_show_menu_on_left_click", 2},
        {"set_temp_dir_path", 2},
        {"set_title", 2},
        {"set_tooltip", 2},
        {"set_visible", 2}}},
      {"webview",
       {{"clear_all_browsing_data", 1},
        {"create_webview", 1},
        {"create_webview_window", 1},
        {"get_all_webviews", 3},
        {"internal_toggle_devtools", 3},
        {"print", 1},
        {"set_webview_background_color", 1},
        {"set_webview_focus", 1},
        {"set_webview_position", 1},
        {"set_webview_size", 1},
        {"set_webview_zoom", 1},
        {"webview_position", 2},
        {"webview_size", 2}}},
      {"window",
       {{"available_monitors", 2},
        {"center", 1},
        {"close", 1},
        {"create", 1},
        {"current_monitor", 2},
        {"cursor_position", 2},
        {"destroy", 1},
        {"get_all_windows", 2},
        {"hide", 1},
        {"inner_position", 2},
        {"inner_size", 2},
        {"internal_toggle_maximize", 3},
        {"is_always_on_top", 2},
        {"is_closable", 2},
        {"is_decorated", 2},
        {"is_enabled", 2},
        {"is_focused", 2},
        {"is_fullscreen", 3},
        {"is_maximizable", 2},
        {"is_maximized", 2},
        {"is_minimizable", 2},
        {"is_minimized", 2},
        {"is_resizable", 2},
        {"is_visible", 2},
        {"maximize", 1},
        {"minimize", 1},
        {"monitor_from_point", 2},
        {"outer_position", 2},
        {"outer_size", 2},
        {"primary_monitor", 2},
        {"scale_factor", 2},
        {"set_always_on_top", 1},
        {"set_closable", 1},
        {"set_focus", 1},
        {"set_icon", 1},
        {"set_maximizable", 1},
        {"set_minimizable", 1},
        {"set_resizable", 1},
        {"set_size", 1},
        {"set_title", 1},
        {"show", 1},
        {"start_dragging", 1},
        {"theme", 2},
        {"title", 2},
        {"toggle_maximize", 1},
        {"unmaximize", 1},
        {"unminimize", 1}}},
  };
  return rows;
}

// "set_focus" written with "-" for every "_", as in its permission names.
std::string dashed(std::string_view command) {
  std::string out(command);
  for (char& c : out) {
    if (c == '_') c = '-';
  }
  return out;
}

class ContextLists : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_context = new AppContext(build_app_context()); }
  static void TearDownTestSuite() {
    delete s_context;
    s_context = nullptr;
  }
  static const AccessAuthority& authority() { return *s_context->access_authority; }
  static const AppContext& context() { return *s_context; }

 private:
  static inline AppContext* s_context = nullptr;
};

TEST_F(ContextLists, ManifestsHoldTheListedCommandsAndDefaultSets) {
  const PermissionManifestMap& built = authority().manifests();
  ASSERT_EQ(built.size(), manifest_rows().size());
  auto it = built.begin();
  for (const ManifestRow& row : manifest_rows()) {
    ASSERT_EQ(it->first, row.key);
    SCOPED_TRACE(std::string(row.key));
    const PermissionManifest& m = it->second;
    ++it;

    // Every allow permission in command order, then every deny permission.
    std::vector<CommandPermission> expected;
    for (const char* kind : {"allow-", "deny-"}) {
      for (std::string_view command : row.commands) {
        CommandPermission p;
        p.identifier = kind + dashed(command);
        (std::string_view(kind) == "allow-" ? p.allowed_commands : p.denied_commands)
            .emplace_back(command);
        expected.push_back(std::move(p));
      }
    }
    ASSERT_EQ(m.permissions.size(), expected.size());
    std::size_t i = 0;
    for (const auto& [identifier, permission] : m.permissions) {
      EXPECT_EQ(identifier, expected[i].identifier) << "permission " << i;
      EXPECT_EQ(permission.identifier, identifier);
      EXPECT_EQ(permission.allowed_commands, expected[i].allowed_commands) << identifier;
      EXPECT_EQ(permission.denied_commands, expected[i].denied_commands) << identifier;
      // The optional members are all absent.
      EXPECT_TRUE(permission == expected[i]) << identifier;
      ++i;
    }

    ASSERT_TRUE(m.default_set.has_value());
    EXPECT_EQ(m.default_set->identifier, "default");
    EXPECT_EQ(m.default_set->description, "");
    ASSERT_EQ(m.default_set->members.size(), row.default_set.size());
    for (std::size_t j = 0; j < row.default_set.size(); ++j) {
      EXPECT_EQ(m.default_set->members[j], row.default_set[j]) << "default-set member " << j;
    }
    EXPECT_TRUE(m.extra_sets.empty());
    EXPECT_FALSE(m.scope_schema.has_value());
  }
}

TEST_F(ContextLists, AccessTableHoldsTheListedKeysWithTheirGrants) {
  const CommandAccessTable& table = authority().table();
  std::vector<std::pair<std::string, std::size_t>> expected;
  for (const GroupRow& group : access_rows()) {
    for (const GrantRow& key : group.keys) {
      expected.emplace_back("plugin:" + std::string(group.group) + "|" + std::string(key.command),
                            key.grants);
    }
  }
  ASSERT_EQ(table.allowed_commands.size(), expected.size());
  std::size_t i = 0;
  for (const auto& [key, list] : table.allowed_commands) {
    EXPECT_EQ(key, expected[i].first) << "key " << i;
    EXPECT_EQ(list.size(), 8 * expected[i].second) << key;
    ++i;
  }
  EXPECT_TRUE(table.denied_commands.empty());
  EXPECT_TRUE(table.command_scopes.empty());
  EXPECT_TRUE(table.global_scopes.empty());
  EXPECT_FALSE(table.has_app_manifest);
}

TEST_F(ContextLists, PackageName) {
  EXPECT_EQ(context().package.package_name, "tarnwick");
}

}  // namespace
}  // namespace velloran
