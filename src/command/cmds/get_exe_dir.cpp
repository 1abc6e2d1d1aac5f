#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "command/cmds/commands.hpp"
#include "command/text.hpp"

namespace velloran::cmds {
namespace {

// The link's text in full, however long it is.
shell::Result<std::string> read_exe_link() {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) {
      const int err = errno;
      if (err == ENOENT) {
        return shell::make_error("no /proc/self/exe available. Is /proc mounted?");
      }
      return shell::make_error(os_error_text(err));
    }
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    // Possibly truncated: try again with more room.
    buf.resize(buf.size() * 2);
  }
}

// '/' is the only separator; repeated and trailing ones are ignored.
bool parent_directory(std::string_view path, std::string& parent) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty() || path == "/") return false;
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    // A relative single component: its parent is the empty path.
    parent.clear();
    return true;
  }
  std::string_view dir = path.substr(0, slash);
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  parent = dir.empty() ? std::string("/") : std::string(dir);
  return true;
}

}  // namespace

shell::Result<std::string> get_exe_dir() {
  auto path = read_exe_link();
  if (!path) return std::move(path).take_error();
  std::string dir;
  if (!parent_directory(*path, dir)) {
    return shell::make_error("the executable's path has no parent directory");
  }
  if (auto failure = utf8_error_text(dir)) {
    return shell::make_error(std::move(*failure));
  }
  return dir;
}

}  // namespace velloran::cmds
