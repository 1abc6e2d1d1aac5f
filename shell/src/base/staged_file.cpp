#include "shell/staged_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/file_io.hpp"
#include "shell/random_hex.hpp"

namespace shell {

namespace fs = std::filesystem;

namespace {

std::atomic<StagingHook> g_hook{nullptr};
std::atomic<const StagingCalls*> g_calls{nullptr};

// Tells a test build's hook that the work has reached `point`; false at
// Unnamed means no unnamed file.
bool reached(StagingPoint point) {
  StagingHook hook = g_hook.load();
  return hook == nullptr || hook(point);
}

int sync_file(int fd) {
  const StagingCalls* calls = g_calls.load();
  return calls ? calls->fsync(fd) : ::fsync(fd);
}

int link_at(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  const StagingCalls* calls = g_calls.load();
  return calls ? calls->linkat(from_dir, from, to_dir, to, flags)
               : ::linkat(from_dir, from, to_dir, to, flags);
}

int rename_to(const char* from, const char* to) {
  const StagingCalls* calls = g_calls.load();
  return calls ? calls->rename(from, to) : ::rename(from, to);
}

constexpr std::string_view k_prefix = ".velloran-staging-";
constexpr std::size_t k_id_size = 32;
// No download takes these names: their names never start with a dot. The
// marker is written under the second name and takes the first once it is
// whole and locked.
constexpr const char* k_marker = ".owner";
constexpr const char* k_new_marker = ".owner.new";
// A staged file's name inside its staging folder.
constexpr const char* k_staged = "staged";
constexpr std::size_t k_longest_marker = 128;

std::string marker_text(std::string_view id) {
  return "velloran staging " + std::string(id) + "\n";
}

// The id of a staging folder's name, or none for any other name.
std::optional<std::string_view> staging_id(std::string_view name) {
  if (!name.starts_with(k_prefix) || name.size() != k_prefix.size() + k_id_size)
    return std::nullopt;
  const std::string_view id = name.substr(k_prefix.size());
  if (id.find_first_not_of("0123456789abcdef") != std::string_view::npos) return std::nullopt;
  return id;
}

std::string proc_fd_path(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

fs::path folder_of(const fs::path& dir) {
  return dir.empty() ? fs::path(".") : dir;
}

// Makes a rename or link in `dir` durable; a folder that cannot be synced
// costs only durability.
void sync_folder(const fs::path& dir) {
  const int fd = open_retrying(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return;
  (void)sync_file(fd);
  ::close(fd);
}

bool lock_marker(int fd, short kind, bool wait) {
  struct flock lock {};
  lock.l_type = kind;
  lock.l_whence = SEEK_SET;
  for (;;) {
    if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0) return true;
    if (errno != EINTR) return false;
  }
}

struct Entry {
  std::string name;
  bool folder = false;
};

// The entries of the folder open as `folder`, or none when it cannot be read.
std::optional<std::vector<Entry>> entries_of(int folder) {
  const int listing = ::dup(folder);
  if (listing < 0) return std::nullopt;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return std::nullopt;
  }
  // The copy shares its position with `folder`, which an earlier listing
  // left at the end.
  ::rewinddir(dir);
  std::vector<Entry> out;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    const bool folder_entry =
        ::fstatat(folder, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    out.push_back({std::string(name), folder_entry});
  }
  ::closedir(dir);
  return out;
}

// Removes the staging folder `name` of the folder open as `parent`, given
// open as `folder`: the files directly in it, then its marker, then the
// folder. A folder inside it (not ours to remove) keeps it, marker and all.
void remove_staging(int parent, const char* name, int folder) {
  const auto entries = entries_of(folder);
  if (!entries) return;
  for (const auto& e : *entries) {
    if (e.folder) return;
  }
  for (const auto& e : *entries) {
    if (e.name != k_marker) (void)::unlinkat(folder, e.name.c_str(), 0);
  }
  (void)::unlinkat(folder, k_marker, 0);
  (void)::unlinkat(parent, name, AT_REMOVEDIR);
}

// Removes the staging folder at `path`, made by this process.
void remove_own_staging(const fs::path& path) {
  const fs::path parent_path = folder_of(path.parent_path());
  const int parent = open_retrying(parent_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (parent < 0) return;
  const std::string name = path.filename().string();
  const int folder =
      ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder >= 0) {
    remove_staging(parent, name.c_str(), folder);
    ::close(folder);
  }
  ::close(parent);
}

std::mutex g_exit_mutex;
std::set<fs::path>& exit_list() {
  static auto* list = new std::set<fs::path>();  // never destroyed: used up to _Exit
  return *list;
}

void remove_at_exit(const fs::path& path) {
  std::lock_guard lock(g_exit_mutex);
  exit_list().insert(path);
}

void forget_at_exit(const fs::path& path) {
  std::lock_guard lock(g_exit_mutex);
  exit_list().erase(path);
}

}  // namespace

StagingFolder StagingFolder::create(const fs::path& dir) {
  StagingFolder out;
  const fs::path folder = folder_of(dir);
  const int parent = open_retrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (parent < 0) {
    out.m_error = errno;
    return out;
  }
  for (int attempt = 0; attempt < 100 && out.m_lock < 0 && out.m_error == 0; ++attempt) {
    const auto id = random_hex(k_id_size / 2);
    if (!id) {
      out.m_error = EAGAIN;
      break;
    }
    const std::string name = std::string(k_prefix) + *id;
    if (::mkdirat(parent, name.c_str(), 0700) != 0) {
      if (errno != EEXIST) out.m_error = errno;
      continue;
    }
    const fs::path path = folder / name;
    remove_at_exit(path);
    // The marker is locked before it is written and whole before it takes
    // its name, so a sweep that meets this folder on the way finds it empty,
    // or its marker unwritten, locked or whole: it may remove it only while
    // nothing is locked, and then this attempt fails and the next begins.
    // Where the file system has no locks, the marker stays unnamed: no sweep
    // could tell a live folder from a stale one, so none removes it.
    const std::string text = marker_text(*id);
    const int staging =
        ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int marker = staging < 0
                           ? -1
                           : ::openat(staging, k_new_marker,
                                      O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool usable = false;
    if (marker >= 0 && lock_marker(marker, F_WRLCK, true)) {
      usable = ::write(marker, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
               ::renameat(staging, k_new_marker, staging, k_marker) == 0;
    } else if (marker >= 0) {
      usable = errno == ENOLCK || errno == EINVAL || errno == EOPNOTSUPP || errno == ENOSYS;
    }
    const int err = errno;
    if (staging >= 0) ::close(staging);
    if (usable) {
      out.m_path = path;
      out.m_lock = marker;
      break;
    }
    if (marker >= 0) ::close(marker);
    remove_own_staging(path);
    forget_at_exit(path);
    // Swept away while it was being made: another folder.
    if (err != ENOENT) out.m_error = err != 0 ? err : EIO;
  }
  if (out.m_lock < 0 && out.m_error == 0) out.m_error = EEXIST;
  ::close(parent);
  return out;
}

StagingFolder::StagingFolder(StagingFolder&& other) noexcept
    : m_path(std::exchange(other.m_path, {})),
      m_lock(std::exchange(other.m_lock, -1)),
      m_error(other.m_error) {}

StagingFolder& StagingFolder::operator=(StagingFolder&& other) noexcept {
  if (this != &other) {
    release();
    m_path = std::exchange(other.m_path, {});
    m_lock = std::exchange(other.m_lock, -1);
    m_error = other.m_error;
  }
  return *this;
}

StagingFolder::~StagingFolder() {
  release();
}

void StagingFolder::release() noexcept {
  if (m_lock < 0) return;
  // Removed while still locked: no sweep takes it for a stale one meanwhile.
  remove_own_staging(m_path);
  ::close(m_lock);
  m_lock = -1;
  forget_at_exit(m_path);
  m_path.clear();
}

void remove_stale_staging(const fs::path& dir) {
  const fs::path folder = folder_of(dir);
  const int parent = open_retrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (parent < 0) return;
  std::vector<std::string> candidates;
  if (const auto entries = entries_of(parent)) {
    for (const auto& e : *entries) {
      if (e.folder && staging_id(e.name)) candidates.push_back(e.name);
    }
  }
  for (const auto& name : candidates) {
    // A link in its place is not ours, whatever it points at.
    const int staging =
        ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (staging < 0) continue;
    const auto entries = entries_of(staging);
    if (entries && entries->empty()) {
      // Made and never marked: nothing in it to lose, and a maker still
      // at work makes another.
      (void)::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
    } else if (entries) {
      // Its marker, or a marker being made and nothing else.
      const bool made = entries->size() == 1 && entries->front().name == k_new_marker;
      const int marker = ::openat(staging, made ? k_new_marker : k_marker,
                                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      struct stat st {};
      char text[k_longest_marker];
      ssize_t got = -1;
      // A lock its maker still holds says it is alive, wherever it runs.
      if (marker >= 0 && ::fstat(marker, &st) == 0 && S_ISREG(st.st_mode) &&
          lock_marker(marker, F_RDLCK, false)) {
        got = ::pread(marker, text, sizeof text, 0);
      }
      const std::string expected = marker_text(*staging_id(name));
      const std::string_view found(text, got > 0 ? static_cast<std::size_t>(got) : 0);
      if (got >= 0 && (made ? expected.starts_with(found) : found == expected))
        remove_staging(parent, name.c_str(), staging);
      if (marker >= 0) ::close(marker);
    }
    ::close(staging);
  }
  ::close(parent);
}

void remove_temporaries_at_exit() {
  std::lock_guard lock(g_exit_mutex);
  for (const auto& path : exit_list()) remove_own_staging(path);
  exit_list().clear();
}

void set_staging_hook(StagingHook hook) {
  g_hook.store(hook);
}

void set_staging_calls(const StagingCalls* calls) {
  g_calls.store(calls);
}

StagedFile StagedFile::create(const fs::path& dir, mode_t mode) {
  StagedFile file;
  file.m_dir = dir;
  const fs::path folder = folder_of(dir);
  if (reached(StagingPoint::Unnamed)) {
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
  // No unnamed files here: a file in a staging folder of our own.
  file.m_staging = StagingFolder::create(dir);
  if (!file.m_staging) {
    file.m_error = file.m_staging.error();
    return file;
  }
  file.m_temporary = file.m_staging.path() / k_staged;
  const int fd =
      open_retrying(file.m_temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    file.m_error = errno;
    file.release();
    return file;
  }
  file.m_fd = fd;
  return file;
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)),
      m_error(other.m_error),
      m_dir(std::move(other.m_dir)),
      m_staging(std::move(other.m_staging)),
      m_temporary(std::exchange(other.m_temporary, {})) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    release();
    m_fd = std::exchange(other.m_fd, -1);
    m_error = other.m_error;
    m_dir = std::move(other.m_dir);
    m_staging = std::move(other.m_staging);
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
  m_staging = StagingFolder();
  m_temporary.clear();
}

int StagedFile::commit(const fs::path& target) {
  if (m_fd < 0) return m_error != 0 ? m_error : EBADF;
  auto fail = [this](int err) {
    release();
    return err;
  };
  (void)reached(StagingPoint::Written);
  if (sync_file(m_fd) != 0) return fail(errno);
  const fs::path folder = folder_of(m_dir);
  if (m_temporary.empty()) {
    const std::string self = proc_fd_path(m_fd);
    if (link_at(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      release();
      sync_folder(folder);
      return 0;
    }
    if (errno != EEXIST) return fail(errno);
    // A link cannot replace a file: link it into a staging folder, then
    // rename it over the target.
    m_staging = StagingFolder::create(m_dir);
    if (!m_staging) return fail(m_staging.error());
    const fs::path temporary = m_staging.path() / k_staged;
    if (link_at(AT_FDCWD, self.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) != 0)
      return fail(errno);
    m_temporary = temporary;
  }
  (void)reached(StagingPoint::Named);
  if (rename_to(m_temporary.c_str(), target.c_str()) != 0) return fail(errno);
  release();
  sync_folder(folder);
  return 0;
}

}  // namespace shell
