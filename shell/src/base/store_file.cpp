// The store file: reading, the written form and the atomic replacement.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "shell/json_text.hpp"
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

std::atomic<unsigned> g_temp_counter{0};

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
  std::error_code ec;
  // Write through a symbolic link, as rewriting in place would.
  fs::path target = path;
  if (fs::is_symlink(path, ec)) {
    fs::path resolved = fs::weakly_canonical(path, ec);
    if (!ec) target = resolved;
  }
  const fs::path dir = target.parent_path();
  fs::create_directories(dir, ec);
  if (ec) return make_error("create " + dir.string() + ": " + ec.message());

  // Appended piece by piece: GCC 12 at -O3 misreads an insert at the front of
  // a temporary string as an overlapping copy (-Wrestrict).
  std::string temp_name(1, '.');
  temp_name += target.filename().string();
  temp_name += '.';
  temp_name += std::to_string(::getpid());
  temp_name += '.';
  temp_name += std::to_string(g_temp_counter.fetch_add(1));
  temp_name += ".tmp";
  const fs::path temp = dir / temp_name;
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return make_error(errno_text(("open " + temp.string()).c_str(), errno));

  auto fail = [&](Error e) -> Result<void> {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return e;
  };

  // An existing file keeps its mode (and owner, where we may set it).
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    if (::fchmod(fd, st.st_mode & 07777) != 0) {
      // The new file keeps the mode it was created with.
    }
    if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
      if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
        // Not ours to give away; the file then belongs to us.
      }
    }
  }

  if (auto r = write_all(fd, text); !r) return fail(std::move(r).take_error());
  if (::fsync(fd) != 0) return fail(make_error(errno_text("fsync", errno)));
  int rc = ::close(fd);
  fd = -1;
  if (rc != 0) return fail(make_error(errno_text("close", errno)));
  if (::rename(temp.c_str(), target.c_str()) != 0)
    return fail(make_error(errno_text(("rename to " + target.string()).c_str(), errno)));

  // Make the rename itself durable.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return success();
}

}  // namespace shell
