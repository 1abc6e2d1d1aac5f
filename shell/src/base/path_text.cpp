#include "shell/path_text.hpp"

#include "shell/text.hpp"

namespace shell {

namespace {

std::string_view strip_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

std::string normalize_path(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = path.front() == '/';
  const bool trailing = path.back() == '/';
  std::vector<std::string_view> stack;
  for (auto part : split_path(path)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!stack.empty() && stack.back() != "..") {
        stack.pop_back();
      } else if (!absolute) {
        stack.push_back(part);
      }
      continue;
    }
    stack.push_back(part);
  }
  std::string out;
  for (std::size_t i = 0; i < stack.size(); ++i) {
    if (i) out += '/';
    out += stack[i];
  }
  if (out.empty() && !absolute) out.push_back('.');
  if (!out.empty() && trailing) out += '/';
  if (absolute) out.insert(out.begin(), '/');
  return out;
}

std::string join_paths(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  return normalize_path(joined);
}

std::string resolve_paths(std::string_view base, const std::vector<std::string>& parts) {
  // Only what follows the last absolute entry counts; the text is joined
  // once, so many entries cost no more than their length.
  std::size_t first = 0;
  bool absolute = false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (!parts[i].empty() && parts[i].front() == '/') {
      first = i;
      absolute = true;
    }
  }
  std::string joined = absolute ? std::string() : std::string(base);
  for (std::size_t i = first; i < parts.size(); ++i) {
    if (parts[i].empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += parts[i];
  }
  std::string out = normalize_path(joined);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string dirname_of(std::string_view path) {
  if (path.empty()) return ".";
  path = strip_trailing_slashes(path);
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  auto dir = strip_trailing_slashes(path.substr(0, slash));
  if (dir.empty()) return "/";
  return std::string(dir);
}

std::string basename_of(std::string_view path, std::string_view ext) {
  path = strip_trailing_slashes(path);
  if (path == "/") return "";
  const auto slash = path.rfind('/');
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (!ext.empty() && base.size() > ext.size() && base.ends_with(ext))
    base.remove_suffix(ext.size());
  return std::string(base);
}

std::string extname_of(std::string_view path) {
  const std::string base = basename_of(path);
  if (base == "..") return "";
  const auto dot = base.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  return base.substr(dot);
}

}  // namespace shell
