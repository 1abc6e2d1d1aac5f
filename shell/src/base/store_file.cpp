// The store file: reading, the written form and the atomic replacement.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "shell/json_text.hpp"
#include "shell/staged_file.hpp"
#include "shell/store.hpp"

namespace shell {

namespace {

using nlohmann::json;

// The writer recurses once per level; a hand-made file nested deeper than
// this would overflow the stack at the next save, so it counts as malformed.
constexpr std::size_t kMaxDepth = 512;

std::string errno_text(const char* what, int err) {
  return std::string(what) + ": " + std::strerror(err);
}

Result<void> write_all(int fd, std::string_view text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(errno_text("write", errno));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return success();
}

// The file a store path stands for: a symbolic link's target, as rewriting
// in place would write through it.
std::filesystem::path store_target(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_symlink(path, ec)) return path;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : resolved;
}

}  // namespace

json parse_store_text(std::string_view text) {
  // The reader would skip a byte-order mark; the format does not allow one.
  if (text.starts_with("\xEF\xBB\xBF")) return json::object();
  if (json_text_shape(text).depth > kMaxDepth) return json::object();
  json parsed = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false,
                            /*ignore_comments=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return json::object();
  return parsed;
}

json load_store_file(const std::filesystem::path& path) {
  // What a killed writer left beside the file goes first.
  remove_stale_staging(store_target(path).parent_path());
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return json::object();
  std::ifstream in(path, std::ios::binary);
  if (!in) return json::object();
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return json::object();
  return parse_store_text(buf.str());
}

std::string serialize_store(const json& values) {
  // Invalid UTF-8 can only come from code; replacing it keeps every save
  // possible instead of failing each one.
  return values.dump(2, ' ', /*ensure_ascii=*/false, json::error_handler_t::replace);
}

Result<void> write_store_file(const std::filesystem::path& path, std::string_view text) {
  namespace fs = std::filesystem;
  const fs::path target = store_target(path);
  const fs::path dir = target.parent_path();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return make_error("create " + dir.string() + ": " + ec.message());

  StagedFile file = StagedFile::create(dir, 0666);
  if (!file)
    return make_error(errno_text(("create a file in " + dir.string()).c_str(), file.error()));

  // An existing file keeps its mode (and owner, where we may set it).
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    if (::fchmod(file.fd(), st.st_mode & 07777) != 0) {
      // The new file keeps the mode it was created with.
    }
    if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
      if (::fchown(file.fd(), st.st_uid, st.st_gid) != 0) {
        // Not ours to give away; the file then belongs to us.
      }
    }
  }

  if (auto r = write_all(file.fd(), text); !r) return r;
  if (const int err = file.commit(target); err != 0)
    return make_error(errno_text(("replace " + target.string()).c_str(), err));
  return success();
}

}  // namespace shell
