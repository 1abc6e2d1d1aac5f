#include "shell/download_name.hpp"
#include "shell/limits.hpp"
#include "shell/text.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace shell {

namespace {

std::string_view extension_of(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot);
}

Error os_error(const char* what, const std::filesystem::path& path, int err) {
  return make_error(std::string(what) + " " + path.string() + ": " + std::strerror(err));
}

}  // namespace

std::string sanitize_download_name(std::string_view suggested) {
  if (const auto cut = suggested.find_last_of("/\\"); cut != std::string_view::npos)
    suggested.remove_prefix(cut + 1);
  while (!suggested.empty() && suggested.front() == '.') suggested.remove_prefix(1);
  if (suggested.empty()) return "download";
  if (suggested.size() <= k_max_download_name_bytes) return std::string(suggested);
  std::string_view extension = extension_of(suggested);
  if (extension.size() > k_max_download_extension_bytes) extension = {};
  std::string_view stem = suggested.substr(0, suggested.size() - extension.size());
  return std::string(stem.substr(
             0, cut_before_character(stem, k_max_download_name_bytes - extension.size()))) +
         std::string(extension);
}

std::string numbered_download_name(std::string_view name, std::size_t n) {
  if (n == 0) return std::string(name);
  const std::string_view extension = extension_of(name);
  std::string out(name.substr(0, name.size() - extension.size()));
  out += " (";
  out += std::to_string(n);
  out += ')';
  out += extension;
  return out;
}

Result<std::filesystem::path> place_download(const std::filesystem::path& from,
                                             const std::filesystem::path& dir,
                                             std::string_view name) {
  for (std::size_t n = 0; n < k_max_download_name_choices; ++n) {
    const std::filesystem::path to = dir / numbered_download_name(name, n);
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return to;
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return os_error("move to", to, errno);
    // A file system that cannot rename without replacing: take the name
    // with a file of our own first, then replace only that.
    const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return os_error("create", to, errno);
    }
    ::close(fd);
    if (::rename(from.c_str(), to.c_str()) == 0) return to;
    const int err = errno;
    ::unlink(to.c_str());
    return os_error("move to", to, err);
  }
  return make_error("no free name for " + std::string(name) + " in " + dir.string());
}

}  // namespace shell
