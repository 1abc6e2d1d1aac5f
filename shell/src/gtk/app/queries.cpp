// What a ShellHandle answers about the application: its windows, its event
// emitter, its identifier and its data folder.

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/app_state.hpp"
#include "shell/user_dirs.hpp"
#include "window/window_impl.hpp"

namespace shell {

std::optional<ShellWindow> find_window(const ShellHandle& app, std::string_view label) {
  auto w = app.state().find_window(std::string(label));
  if (!w) return std::nullopt;
  return ShellWindow(std::move(w));
}

std::unordered_map<std::string, ShellWindow> list_windows(const ShellHandle& app) {
  std::unordered_map<std::string, ShellWindow> out;
  for (auto& [label, w] : app.state().windows()) out.emplace(label, ShellWindow(w));
  return out;
}

std::shared_ptr<EventEmitter> app_events(const ShellHandle& app) {
  return std::atomic_load(&app.state().events);
}

const std::string& app_identifier(const ShellHandle& app) {
  return app.state().identifier;
}

Result<std::filesystem::path> app_data_dir(const ShellHandle& app) {
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else if (auto home = home_dir()) {
    base = *home / ".local" / "share";
  } else {
    return make_error("no home directory found");
  }
  return base / app_identifier(app);
}

Result<void> create_private_directories(const std::filesystem::path& dir) {
  if (dir.empty()) return make_error("empty path");
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    struct stat st {};
    if (::stat(partial.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return make_error(partial.string() + " is not a directory");
      continue;
    }
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
      return make_error(partial.string() + ": " + std::strerror(errno));
  }
  return success();
}

}  // namespace shell
