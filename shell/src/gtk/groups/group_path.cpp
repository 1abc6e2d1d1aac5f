// The "path" command group: the per-user folders and lexical path helpers.
// Nothing here reads or touches the file system beyond looking up folders.

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/app_state.hpp"
#include "groups/command_group.hpp"
#include "shell/path_text.hpp"
#include "shell/text.hpp"
#include "shell/user_dirs.hpp"

namespace shell::gtk {

namespace {

std::filesystem::path executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

// Answers with a path, which page script receives as text: a folder name
// that is not UTF-8 cannot be handed over faithfully.
void resolve_path_text(GroupCall& call, const std::string& path) {
  if (!is_utf8(path)) {
    call.reject("the path is not valid UTF-8: " + debug_quoted(path));
    return;
  }
  call.resolve(path);
}

std::optional<std::vector<std::string>> arg_string_list(GroupCall& call, const char* key) {
  const auto* args = call.args();
  if (args == nullptr || !args->is_object() || !args->contains(key)) {
    reject_arg(call, key, "command " + call.command + " missing required key " + key);
    return std::nullopt;
  }
  const auto& v = (*args)[key];
  if (!v.is_array()) {
    reject_arg(call, key, "expected a list of strings");
    return std::nullopt;
  }
  std::vector<std::string> out;
  for (const auto& item : v) {
    if (!item.is_string()) {
      reject_arg(call, key, "expected a list of strings");
      return std::nullopt;
    }
    out.push_back(item.get<std::string>());
  }
  return out;
}

// An optional text argument: missing or null is none; another type rejects.
bool optional_string(GroupCall& call, const char* key, std::optional<std::string>& out) {
  const auto v = arg_value(call, key);
  if (v.is_null()) return true;
  if (!v.is_string()) {
    reject_arg(call, key, "expected a string");
    return false;
  }
  out = v.get<std::string>();
  return true;
}

class PathGroup final : public CommandGroup {
 public:
  std::string_view name() const override { return "path"; }

  // Makes the per-user path resolver available to the application.
  Result<void> setup(const ShellHandle& app) override {
    auto& state = app.state();
    std::atomic_store(&state.path_resolver,
                      std::make_shared<const PathResolver>(state.identifier, executable_dir()));
    return success();
  }

  std::optional<std::string> page_script(const AppState&) const override {
    return std::string(
        "Object.defineProperty(window, '__velloranPath', {value: Object.freeze({sep: '/', "
        "delimiter: ':'}), writable: false, enumerable: false, configurable: false});");
  }

  void handle(GroupCall& call) override {
    static const GroupCommand<PathGroup> k_commands[] = {
        {"resolve_directory", [](PathGroup&, GroupCall& c) { resolve_directory(c); }},
        {"resolve", [](PathGroup&, GroupCall& c) { resolve(c); }},
        {"normalize",
         [](PathGroup&, GroupCall& c) {
           if (auto p = arg_string(c, "path")) resolve_path_text(c, normalize_path(*p));
         }},
        {"join",
         [](PathGroup&, GroupCall& c) {
           if (auto parts = arg_string_list(c, "paths")) resolve_path_text(c, join_paths(*parts));
         }},
        {"dirname",
         [](PathGroup&, GroupCall& c) {
           if (auto p = arg_string(c, "path")) resolve_path_text(c, dirname_of(*p));
         }},
        {"extname",
         [](PathGroup&, GroupCall& c) {
           if (auto p = arg_string(c, "path")) resolve_path_text(c, extname_of(*p));
         }},
        {"basename",
         [](PathGroup&, GroupCall& c) {
           auto p = arg_string(c, "path");
           if (!p) return;
           std::optional<std::string> ext;
           if (!optional_string(c, "ext", ext)) return;
           resolve_path_text(c, basename_of(*p, ext.value_or("")));
         }},
        {"is_absolute",
         [](PathGroup&, GroupCall& c) {
           if (auto p = arg_string(c, "path")) c.resolve(!p->empty() && p->front() == '/');
         }},
    };
    answer_from(k_commands, *this, call);
  }

 private:
  static void resolve_directory(GroupCall& call) {
    const auto number = arg_u64(call, "directory");
    if (!number) return;
    const auto dir = base_directory_from_number(*number);
    if (!dir) {
      reject_arg(call, "directory", "unknown folder kind " + std::to_string(*number));
      return;
    }
    std::optional<std::string> sub;
    if (!optional_string(call, "path", sub)) return;
    auto resolver = std::atomic_load(&call.app.path_resolver);
    if (!resolver) {
      call.reject("runtime error: the path resolver is not set up");
      return;
    }
    auto base = resolver->resolve(*dir);
    if (!base) {
      call.reject(base.error().message);
      return;
    }
    if (!sub || sub->empty()) {
      resolve_path_text(call, base->string());
      return;
    }
    resolve_path_text(call, join_paths({base->string(), *sub}));
  }

  static void resolve(GroupCall& call) {
    auto parts = arg_string_list(call, "paths");
    if (!parts) return;
    std::error_code ec;
    const std::string current = std::filesystem::current_path(ec).string();
    if (ec) {
      call.reject("the current folder is unknown: " + ec.message());
      return;
    }
    resolve_path_text(call, resolve_paths(current, *parts));
  }
};

}  // namespace

std::unique_ptr<CommandGroup> make_path_group() {
  return std::make_unique<PathGroup>();
}

}  // namespace shell::gtk
