#pragma once
// Lexical path helpers over '/'-separated text: no file system access, any
// thread.

#include <string>
#include <string_view>
#include <vector>

namespace shell {

std::string normalize_path(std::string_view path);  // "" gives "."
std::string join_paths(const std::vector<std::string>& parts);
// An absolute path: `base` (absolute), then each entry in turn, an absolute
// one starting over; normalized, with no trailing '/'.
std::string resolve_paths(std::string_view base, const std::vector<std::string>& parts);
std::string dirname_of(std::string_view path);
std::string basename_of(std::string_view path, std::string_view ext = {});
std::string extname_of(std::string_view path);

}  // namespace shell
