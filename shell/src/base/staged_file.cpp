#include "shell/staged_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <system_error>
#include <utility>

#include "shell/file_io.hpp"

namespace shell {

namespace fs = std::filesystem;

namespace {

std::atomic<StagingHook> g_hook{nullptr};

bool at(StagingPoint point) {
  StagingHook hook = g_hook.load();
  return hook == nullptr || hook(point);
}

std::mutex g_exit_mutex;
std::set<fs::path>& exit_list() {
  static auto* list = new std::set<fs::path>();  // never destroyed: used up to _Exit
  return *list;
}

// Room for ".", ".<pid>.<16 hex>.tmp" and the name within 255 bytes.
constexpr std::size_t k_name_room = 200;

std::string_view cut_name(std::string_view name) {
  if (name.size() <= k_name_room) return name;
  std::size_t end = k_name_room;
  // Not inside a UTF-8 sequence.
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return name.substr(0, end);
}

std::string proc_fd_path(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

// Makes a rename or link in `dir` durable; a folder that cannot be synced
// costs only durability.
void sync_folder(const fs::path& dir) {
  const int fd =
      open_retrying(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// "<pid>.<hex>.tmp" after the name: the pid, or none when `rest` is not so.
std::optional<pid_t> temporary_pid(std::string_view rest) {
  std::size_t i = 0;
  long long pid = 0;
  while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9' && i < 10)
    pid = pid * 10 + (rest[i++] - '0');
  if (i == 0 || i >= rest.size() || rest[i] != '.') return std::nullopt;
  rest.remove_prefix(i + 1);
  std::size_t hex = 0;
  while (hex < rest.size() && std::isxdigit(static_cast<unsigned char>(rest[hex]))) ++hex;
  if (hex == 0 || rest.substr(hex) != ".tmp") return std::nullopt;
  return static_cast<pid_t>(pid);
}

}  // namespace

std::string staged_temporary_name(std::string_view name) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  char tail[48];
  std::snprintf(tail, sizeof tail, ".%ld.%016llx.tmp", static_cast<long>(::getpid()),
                static_cast<unsigned long long>(random()));
  std::string out(1, '.');
  out += cut_name(name);
  out += tail;
  return out;
}

void remove_stale_temporaries(const fs::path& dir, std::string_view name) {
  std::string prefix(1, '.');
  prefix += cut_name(name);
  prefix += '.';
  std::error_code ec;
  fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec);
  if (ec) return;
  const pid_t self = ::getpid();
  for (const auto& entry : it) {
    const std::string file = entry.path().filename().string();
    if (!file.starts_with(prefix)) continue;
    const auto pid = temporary_pid(std::string_view(file).substr(prefix.size()));
    if (!pid || *pid == self || *pid <= 0) continue;
    // Gone only when no process has that id (EPERM: someone else's, alive).
    if (::kill(*pid, 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    fs::remove_all(entry.path(), ignored);
  }
}

void remove_at_exit(const fs::path& path) {
  std::lock_guard lock(g_exit_mutex);
  exit_list().insert(path);
}

void forget_at_exit(const fs::path& path) {
  std::lock_guard lock(g_exit_mutex);
  exit_list().erase(path);
}

void remove_temporaries_at_exit() {
  std::lock_guard lock(g_exit_mutex);
  for (const auto& path : exit_list()) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  exit_list().clear();
}

void set_staging_hook(StagingHook hook) {
  g_hook.store(hook);
}

StagedFile StagedFile::create(const fs::path& dir, std::string_view name, mode_t mode) {
  StagedFile file;
  file.m_dir = dir;
  file.m_name = std::string(name);
  const fs::path folder = dir.empty() ? fs::path(".") : dir;
  if (at(StagingPoint::Unnamed)) {
    const int fd = open_retrying(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd >= 0) {
      // It is named at commit through /proc; without /proc it never could be.
      if (::access(proc_fd_path(fd).c_str(), F_OK) == 0) {
        file.m_fd = fd;
        return file;
      }
      ::close(fd);
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      // The folder itself is the trouble (missing, not ours): say so.
      file.m_error = errno;
      return file;
    }
  }
  // No unnamed files here: a hidden temporary, marked before it exists.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path temporary = folder / staged_temporary_name(name);
    remove_at_exit(temporary);
    const int fd = open_retrying(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      file.m_fd = fd;
      file.m_temporary = temporary;
      return file;
    }
    const int err = errno;
    forget_at_exit(temporary);
    if (err != EEXIST) {
      file.m_error = err;
      return file;
    }
  }
  file.m_error = EEXIST;
  return file;
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)),
      m_error(other.m_error),
      m_dir(std::move(other.m_dir)),
      m_name(std::move(other.m_name)),
      m_temporary(std::exchange(other.m_temporary, {})) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    release();
    m_fd = std::exchange(other.m_fd, -1);
    m_error = other.m_error;
    m_dir = std::move(other.m_dir);
    m_name = std::move(other.m_name);
    m_temporary = std::exchange(other.m_temporary, {});
  }
  return *this;
}

StagedFile::~StagedFile() {
  release();
}

void StagedFile::release() noexcept {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  if (!m_temporary.empty()) {
    ::unlink(m_temporary.c_str());
    forget_at_exit(m_temporary);
    m_temporary.clear();
  }
}

int StagedFile::commit(const fs::path& target) {
  if (m_fd < 0) return m_error != 0 ? m_error : EBADF;
  auto fail = [this](int err) {
    release();
    return err;
  };
  (void)at(StagingPoint::Written);
  if (::fsync(m_fd) != 0) return fail(errno);
  const fs::path folder = m_dir.empty() ? fs::path(".") : m_dir;
  if (m_temporary.empty()) {
    const std::string self = proc_fd_path(m_fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      release();
      sync_folder(folder);
      return 0;
    }
    if (errno != EEXIST) return fail(errno);
    // A link cannot replace a file: link it in under a temporary name, then
    // rename that over the target.
    for (int attempt = 0; attempt < 100 && m_temporary.empty(); ++attempt) {
      const fs::path temporary = folder / staged_temporary_name(m_name);
      remove_at_exit(temporary);
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        m_temporary = temporary;
        break;
      }
      const int err = errno;
      forget_at_exit(temporary);
      if (err != EEXIST) return fail(err);
    }
    if (m_temporary.empty()) return fail(EEXIST);
  }
  (void)at(StagingPoint::Named);
  if (::rename(m_temporary.c_str(), target.c_str()) != 0) return fail(errno);
  forget_at_exit(m_temporary);
  m_temporary.clear();
  release();
  sync_folder(folder);
  return 0;
}

}  // namespace shell
