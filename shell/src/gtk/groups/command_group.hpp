#pragma once
// Command groups: the shell's own page-script commands, "plugin:<group>|<cmd>".
//
// How a group is built (read this, not the .cpp files):
//
// - A group is a Plugin (so it sees ready, window, menu and exit events in
//   plug-in list order) that also answers commands. Derive from CommandGroup,
//   return the group's name from name() ("window", "menu", ...), and answer in
//   handle(). Everything runs on the main thread.
// - The bridge has already checked the call against the access table (the
//   caller's window label, web-view label and page origin) before handle()
//   runs; a group never checks access again.
// - handle() answers the call exactly once, through call.call.reply
//   (resolve with a JSON value, or reject with an error text). A Reply that
//   is dropped unanswered rejects, but do not rely on it. Long work goes to
//   the task runtime and answers from there (Reply is thread-safe), but a
//   worker never touches GTK: post_to_main.
// - handle() answers from one table of the group's commands, name to
//   function, through answer_from(); a command the table lacks is answered
//   "Command plugin:<group>|<cmd> is not provided by this application"
//   (reject_not_provided).
// - Arguments: call.args() is the JSON object page script passed (keys in
//   lower camel case); the helpers arg_*() below give the usual error texts.
// - The calling web view: call.webview (null once gone), call.webview_label,
//   call.webview_id (stable for the web view's life, never reused) and
//   call.window (the window holding it; empty in harnesses without one).
// - Objects page script holds by id (images, menus, menu items) live in the
//   resource tables (groups/resources.hpp), reached through call.app.resources.
// - page_script() gives the group's start script, added to the top frame of
//   every page of every web view, after the bridge's own script and before
//   the window's own scripts, in plug-in list order.
// - Menus: the menu group's layer (menu_layer_of(), menu/menu.hpp) is the
//   one registry of what menu bars show: the application-wide menu and each
//   window's own. A menu item's activation goes through menu_activated()
//   (menu/activation.hpp), which posts it to the loop; every plug-in then
//   gets on_menu_event() in order.
// - Images: ImageResource (image/image.hpp) in the resource tables; a
//   command that makes one answers with resolve_kept_image() below.
// - Bounds a page meets (sizes, depths, counts) go in shell/limits.hpp, and
//   into the table of bounds in docs/page-api.md, which a test holds to it.
// - Registration: make_builtin_groups() lists the groups in build order;
//   build_app registers them (set up at once, appended to the plug-in list).
//   A test harness calls register_builtin_groups() on its AppState.
//
// Adding a group touches this folder and the context's tables, nothing else
// in the shell: groups/group_<name>.cpp with its make_<name>_group(), its
// declaration below and its place in make_builtin_groups(); then its
// commands in the context's permission manifests and command-access table
// (context/permission_manifests.cpp, context/command_access_table.cpp),
// which tests/context/context_lists_test.cpp holds as literal lists, and
// its page in docs/page-api.md.

#include <webkit2/webkit2.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app.hpp"
#include "shell/command.hpp"
#include "shell/result.hpp"

namespace shell {

class AppState;
class WindowImpl;

namespace gtk {

class ImageResource;

// One call of a group's command, as the bridge hands it over.
struct GroupCall {
  AppState& app;
  std::string command;  // the text after "|": "set_focus"
  CommandCall& call;    // name, args, caller, reply
  std::string webview_label;
  WebKitWebView* webview = nullptr;  // borrowed; null once the view is gone
  std::weak_ptr<WindowImpl> window;
  std::uint64_t webview_id = 0;
  // The sending document's bridge token: what it registers (event
  // listeners) belongs to that document, never to the one that replaces it.
  std::string document;
  // The call as it was read, {"c": name, "a": arguments} as JSON text (lone
  // surrogates as U+FFFD); for as long as the call is being handled.
  std::string_view envelope = {};

  // The argument object, or null when the call carried bytes.
  const nlohmann::json* args() const;
  void resolve(const nlohmann::json& value) { call.reply.resolve(value); }
  void reject(const std::string& text) { call.reply.reject(text); }
};

class CommandGroup : public Plugin {
 public:
  // Most groups need no set-up of their own.
  Result<void> setup(const ShellHandle&) override { return success(); }
  // Main thread. Answers the call exactly once.
  virtual void handle(GroupCall& call) = 0;
  // Main thread. The group's start script for the top frame of every page.
  virtual std::optional<std::string> page_script(const AppState&) const { return std::nullopt; }
};

// "Command plugin:<group>|<cmd> is not provided by this application".
void reject_not_provided(GroupCall& call);

// One command in a group's table: its name and what answers it, given the
// group and the call (or the group's own form of the call).
template <class Group, class Call = GroupCall>
struct GroupCommand {
  std::string_view name;
  void (*run)(Group& group, Call& call);
};

// A member of the group as a table entry: {"name", by_member<&Group::name>}.
template <auto Member, class Group, class Call>
void by_member(Group& group, Call& call) {
  (group.*Member)(call);
}

// Main thread. Runs the command of `commands` that call.command names, with
// `as` (the call in the form the group's table takes), or answers "not
// provided".
template <class Group, class Call, std::size_t N>
void answer_from(const GroupCommand<Group, Call> (&commands)[N], Group& group, GroupCall& call,
                 Call& as) {
  for (const auto& command : commands) {
    if (command.name == call.command) {
      command.run(group, as);
      return;
    }
  }
  reject_not_provided(call);
}
template <class Group, std::size_t N>
void answer_from(const GroupCommand<Group> (&commands)[N], Group& group, GroupCall& call) {
  answer_from(commands, group, call, call);
}

// Argument readers: each rejects the call with the usual text and gives
// none when the key is missing or has the wrong type.
//   "invalid args `<key>` for command `<cmd>`: <what was wrong>"
std::optional<std::string> arg_string(GroupCall& call, const char* key);
std::optional<bool> arg_bool(GroupCall& call, const char* key);
std::optional<std::uint64_t> arg_u64(GroupCall& call, const char* key);
std::optional<std::int64_t> arg_i64(GroupCall& call, const char* key);
std::optional<double> arg_f64(GroupCall& call, const char* key);
// The value under `key` whatever it is (null when missing).
nlohmann::json arg_value(const GroupCall& call, const char* key);
// The same without a copy, for values page script may make large: null when
// missing.
const nlohmann::json* find_arg(const GroupCall& call, const char* key);
// The value under `key` as the page's JSON text holds it (none when
// missing), for a value to be handed on as text without writing it again.
std::optional<std::string_view> arg_text(const GroupCall& call, std::string_view key);
// "invalid args `<key>` for command `<cmd>`: <reason>".
std::string invalid_arg_text(const std::string& command, const char* key,
                             const std::string& reason);
// Rejects with invalid_arg_text.
void reject_arg(GroupCall& call, const char* key, const std::string& reason);

// Main thread. Answers a call that made `image` with its id in the calling
// web view's table (keep_image), or with the error.
void resolve_kept_image(GroupCall& call, Result<std::shared_ptr<ImageResource>> image);

// The name of the channel group and its one command, which the bridge lets
// through without the access table.
inline constexpr std::string_view channel_group_name = "channel";
inline constexpr std::string_view channel_fetch_key = "plugin:channel|fetch";

// The eight built-in groups in build order: "path", "event", "window",
// "webview", "app", "resources", "image", "menu".
std::vector<std::unique_ptr<CommandGroup>> make_builtin_groups();
std::unique_ptr<CommandGroup> make_channel_group();
// Defined in their own files, filled by their owners.
std::unique_ptr<CommandGroup> make_path_group();
std::unique_ptr<CommandGroup> make_event_group();
std::unique_ptr<CommandGroup> make_window_group();
std::unique_ptr<CommandGroup> make_webview_group();
std::unique_ptr<CommandGroup> make_app_group();
std::unique_ptr<CommandGroup> make_resources_group();
std::unique_ptr<CommandGroup> make_image_group();
std::unique_ptr<CommandGroup> make_menu_group();

// Main thread. Sets the group up at once, then appends it to the plug-in
// list, dropping an earlier plug-in of the same name.
Result<void> register_group(AppState& app, std::unique_ptr<CommandGroup> group);
// Main thread. The eight built-in groups and then the channel group (test
// harnesses; build_app does the same in its own steps).
Result<void> register_builtin_groups(AppState& app);

// Main thread. The group registered under `name`, or null.
CommandGroup* find_group(AppState& app, std::string_view name);
// Main thread. Routes an admitted "plugin:<group>|<cmd>" call to its group,
// or answers "not provided".
void route_group_call(GroupCall& call);
// Main thread. The groups' start scripts, in plug-in list order.
std::vector<std::string> group_page_scripts(const AppState& app);
// Main thread. Adds one script to a web view's content manager: top frame,
// document start, the page's own world.
void add_page_script(WebKitUserContentManager* ucm, const std::string& source);
// Main thread. Adds the groups' start scripts that way.
void add_group_page_scripts(const AppState& app, WebKitUserContentManager* ucm);

}  // namespace gtk
}  // namespace shell
