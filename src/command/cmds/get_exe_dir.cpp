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

// Where the first ill-formed or incomplete UTF-8 sequence starts, with the
// wording of the UTF-8 test's failure; empty when the bytes are well formed.
std::string utf8_failure(std::string_view s) {
  const auto len = s.size();
  std::size_t i = 0;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < len) {
    const unsigned char first = byte(i);
    if (first < 0x80) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    const auto invalid = [&](int n) {
      return "invalid utf-8 sequence of " + std::to_string(n) + " bytes from index " +
             std::to_string(start);
    };
    const std::string incomplete =
        "incomplete utf-8 byte sequence from index " + std::to_string(start);
    const auto is_cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
    std::size_t width = 0;
    if (first >= 0xC2 && first <= 0xDF)
      width = 2;
    else if (first >= 0xE0 && first <= 0xEF)
      width = 3;
    else if (first >= 0xF0 && first <= 0xF4)
      width = 4;
    if (width == 0) return invalid(1);
    if (i + 1 >= len) return incomplete;
    const unsigned char second = byte(i + 1);
    bool second_ok = is_cont(second);
    if (width == 3) {
      second_ok = (first == 0xE0)   ? (second >= 0xA0 && second <= 0xBF)
                  : (first == 0xED) ? (second >= 0x80 && second <= 0x9F)
                                    : is_cont(second);
    } else if (width == 4) {
      second_ok = (first == 0xF0)   ? (second >= 0x90 && second <= 0xBF)
                  : (first == 0xF4) ? (second >= 0x80 && second <= 0x8F)
                                    : is_cont(second);
    }
    if (!second_ok) return invalid(1);
    for (std::size_t k = 2; k < width; ++k) {
      if (i + k >= len) return incomplete;
      if (!is_cont(byte(i + k))) return invalid(static_cast<int>(k));
    }
    i += width;
  }
  return {};
}

}  // namespace

shell::Result<std::string> get_exe_dir() {
  auto path = read_exe_link();
  if (!path) return std::move(path).take_error();
  std::string dir;
  if (!parent_directory(*path, dir)) {
    return shell::make_error("the executable's path has no parent directory");
  }
  if (auto failure = utf8_failure(dir); !failure.empty()) {
    return shell::make_error(std::move(failure));
  }
  return dir;
}

}  // namespace velloran::cmds
