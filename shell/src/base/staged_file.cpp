#include "shell/staged_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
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

// A name as staged_temporary_name writes it, ".<name>.<pid>.<hex>.tmp", read
// from its end (the name may hold dots): the name and the pid, or none.
struct Temporary {
  std::string_view name;
  pid_t pid;
};
std::optional<Temporary> read_temporary_name(std::string_view file) {
  auto all = [](std::string_view text, std::string_view of) {
    return !text.empty() && text.find_first_not_of(of) == std::string_view::npos;
  };
  if (!file.starts_with('.') || !file.ends_with(".tmp")) return std::nullopt;
  file.remove_suffix(4);
  const auto hex = file.rfind('.');
  if (hex == std::string_view::npos || !all(file.substr(hex + 1), "0123456789abcdefABCDEF"))
    return std::nullopt;
  file = file.substr(0, hex);
  const auto digits = file.rfind('.');
  if (digits == std::string_view::npos || digits == 0) return std::nullopt;
  const std::string_view number = file.substr(digits + 1);
  if (number.size() > 9 || !all(number, "0123456789")) return std::nullopt;
  pid_t pid = 0;
  for (const char c : number) pid = pid * 10 + (c - '0');
  return Temporary{file.substr(1, digits - 1), pid};
}

// Removes the temporaries in `dir` whose process is gone: of `name` only,
// or of every name.
void remove_stale(const fs::path& dir, std::optional<std::string_view> name) {
  if (name) name = cut_name(*name);
  std::error_code ec;
  fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec);
  const pid_t self = ::getpid();
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string file = it->path().filename().string();
    const auto temporary = read_temporary_name(file);
    if (!temporary || (name && temporary->name != *name)) continue;
    if (temporary->pid == self || temporary->pid <= 0) continue;
    // Gone only when no process has that id (EPERM: someone else's, alive).
    if (::kill(temporary->pid, 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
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
  remove_stale(dir, name);
}

void remove_stale_temporaries(const fs::path& dir) {
  remove_stale(dir, std::nullopt);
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
