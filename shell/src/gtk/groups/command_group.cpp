#include "groups/command_group.hpp"

#include <cmath>
#include <limits>

#include "app/app_state.hpp"
#include "shell/json_text.hpp"
#include "shell/panic.hpp"

namespace shell::gtk {

namespace {

// The value under `key`, or none after rejecting the call.
const nlohmann::json* required(GroupCall& call, const char* key) {
  const auto* args = call.args();
  const std::string cmd = call.command;
  if (args == nullptr) {
    reject_arg(call, key,
               "command " + cmd + " expected a value for key " + key +
                   " but the IPC call used a bytes payload");
    return nullptr;
  }
  const auto it = args->find(key);
  if (it == args->end()) {
    reject_arg(call, key, "command " + cmd + " missing required key " + key);
    return nullptr;
  }
  return &*it;
}

void reject_type(GroupCall& call, const char* key, const nlohmann::json& v, const char* expected) {
  reject_arg(call, key, "invalid type: " + describe_json_value(v) + ", expected " + expected);
}

}  // namespace

const nlohmann::json* GroupCall::args() const {
  return std::get_if<nlohmann::json>(&call.args);
}

void reject_not_provided(GroupCall& call) {
  call.reject("Command " + call.call.name + " is not provided by this application");
}

std::string invalid_arg_text(const std::string& command, const char* key,
                             const std::string& reason) {
  return "invalid args `" + std::string(key) + "` for command `" + command + "`: " + reason;
}

void reject_arg(GroupCall& call, const char* key, const std::string& reason) {
  call.reject(invalid_arg_text(call.command, key, reason));
}

std::optional<std::string> arg_string(GroupCall& call, const char* key) {
  const auto* v = required(call, key);
  if (v == nullptr) return std::nullopt;
  if (!v->is_string()) {
    reject_type(call, key, *v, "a string");
    return std::nullopt;
  }
  return v->get<std::string>();
}

std::optional<bool> arg_bool(GroupCall& call, const char* key) {
  const auto* v = required(call, key);
  if (v == nullptr) return std::nullopt;
  if (!v->is_boolean()) {
    reject_type(call, key, *v, "a boolean");
    return std::nullopt;
  }
  return v->get<bool>();
}

std::optional<std::uint64_t> arg_u64(GroupCall& call, const char* key) {
  const auto* v = required(call, key);
  if (v == nullptr) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return v->get<std::uint64_t>();
  if (v->is_number_float()) {
    const double d = v->get<double>();
    if (d >= 0 && d == std::floor(d) && d < 18446744073709551616.0)
      return static_cast<std::uint64_t>(d);
  }
  reject_type(call, key, *v, "an unsigned integer");
  return std::nullopt;
}

std::optional<std::int64_t> arg_i64(GroupCall& call, const char* key) {
  const auto* v = required(call, key);
  if (v == nullptr) return std::nullopt;
  // Unsigned first: is_number_integer() holds for both, and a value past the
  // signed range must not wrap.
  if (v->is_number_unsigned()) {
    if (v->get<std::uint64_t>() <=
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(v->get<std::uint64_t>());
  } else if (v->is_number_integer()) {
    return v->get<std::int64_t>();
  }
  if (v->is_number_float()) {
    const double d = v->get<double>();
    if (d == std::floor(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
      return static_cast<std::int64_t>(d);
  }
  reject_type(call, key, *v, "an integer");
  return std::nullopt;
}

std::optional<double> arg_f64(GroupCall& call, const char* key) {
  const auto* v = required(call, key);
  if (v == nullptr) return std::nullopt;
  if (!v->is_number()) {
    reject_type(call, key, *v, "a number");
    return std::nullopt;
  }
  return v->get<double>();
}

nlohmann::json arg_value(const GroupCall& call, const char* key) {
  const auto* value = find_arg(call, key);
  return value ? *value : nlohmann::json(nullptr);
}

const nlohmann::json* find_arg(const GroupCall& call, const char* key) {
  const auto* args = call.args();
  if (args == nullptr || !args->is_object()) return nullptr;
  const auto it = args->find(key);
  return it == args->end() ? nullptr : &*it;
}

std::optional<std::string_view> arg_text(const GroupCall& call, std::string_view key) {
  const auto args = json_member_text(call.envelope, "a");
  return args ? json_member_text(*args, key) : std::nullopt;
}

std::vector<std::unique_ptr<CommandGroup>> make_builtin_groups() {
  std::vector<std::unique_ptr<CommandGroup>> out;
  out.push_back(make_path_group());
  out.push_back(make_event_group());
  out.push_back(make_window_group());
  out.push_back(make_webview_group());
  out.push_back(make_app_group());
  out.push_back(make_resources_group());
  out.push_back(make_image_group());
  out.push_back(make_menu_group());
  return out;
}

Result<void> register_group(AppState& app, std::unique_ptr<CommandGroup> group) {
  if (!group) return make_error("valid plugin");
  if (auto r = group->setup(app.handle()); !r) return r;
  std::erase_if(app.plugins, [&](const auto& p) { return p->name() == group->name(); });
  app.plugins.push_back(std::move(group));
  return success();
}

Result<void> register_builtin_groups(AppState& app) {
  for (auto& group : make_builtin_groups()) {
    if (auto r = register_group(app, std::move(group)); !r) return r;
  }
  if (!std::atomic_load(&app.channels))
    std::atomic_store(&app.channels, std::make_shared<AppState::ChannelQueue>());
  return register_group(app, make_channel_group());
}

CommandGroup* find_group(AppState& app, std::string_view name) {
  for (auto& plugin : app.plugins) {
    if (plugin->name() == name) return dynamic_cast<CommandGroup*>(plugin.get());
  }
  return nullptr;
}

void route_group_call(GroupCall& call) {
  // "plugin:<group>|<cmd>"
  std::string_view key = call.call.name;
  key.remove_prefix(std::string_view("plugin:").size());
  const auto bar = key.find('|');
  CommandGroup* group =
      bar == std::string_view::npos ? nullptr : find_group(call.app, key.substr(0, bar));
  if (group == nullptr) {
    reject_not_provided(call);
    return;
  }
  call.command = std::string(key.substr(bar + 1));
  try {
    group->handle(call);
  } catch (const Panic&) {
    throw;  // the guard's to handle; the Reply rejects as it goes
  } catch (const std::exception& e) {
    call.reject(std::string("runtime error: ") + e.what());
  }
}

std::vector<std::string> group_page_scripts(const AppState& app) {
  std::vector<std::string> out;
  for (const auto& plugin : app.plugins) {
    const auto* group = dynamic_cast<const CommandGroup*>(plugin.get());
    if (group == nullptr) continue;
    if (auto script = group->page_script(app)) out.push_back(std::move(*script));
  }
  return out;
}

void add_page_script(WebKitUserContentManager* ucm, const std::string& source) {
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
}

void add_group_page_scripts(const AppState& app, WebKitUserContentManager* ucm) {
  for (const auto& source : group_page_scripts(app)) add_page_script(ucm, source);
}

}  // namespace shell::gtk
