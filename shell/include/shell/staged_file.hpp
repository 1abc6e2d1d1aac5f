#pragma once
// Files written out of sight and named only once complete, so that a process
// killed while writing leaves nothing behind. Display-free; any thread.
//
// A staged file is first an unnamed file of its folder (O_TMPFILE): a killed
// process leaves no trace of it. Where the folder's file system has no
// unnamed files, it is written inside a staging folder of the program's own
// (StagingFolder), and so is a file that is to replace another, for the
// moment between linking it in and renaming it over the target.
//
// Cleaning up removes only what this program provably made and no longer
// uses: a staging folder has a name no user file takes by chance and holds a
// marker that its maker keeps locked while the folder is in use. A lock
// holds across processes, pid namespaces and, on a file system that shares
// locks, hosts; it ends with its maker, however that ends.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>

namespace shell {

// A folder of this program's own inside `dir`, ".velloran-staging-" and 32
// hex digits, for files of work under way. It holds the marker ".owner" (the
// program's marker text with those digits), which this object keeps locked
// (an open file description lock) as long as it lives. Releasing the object
// removes the folder with the files in it; so does the program's normal
// exit; and once its maker is gone, whatever it was, so does the next sweep
// of `dir` (remove_stale_staging).
class StagingFolder {
 public:
  // On failure the result is empty and error() gives the errno.
  static StagingFolder create(const std::filesystem::path& dir);

  StagingFolder() = default;
  StagingFolder(StagingFolder&& other) noexcept;
  StagingFolder& operator=(StagingFolder&& other) noexcept;
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  ~StagingFolder();

  explicit operator bool() const { return m_lock >= 0; }
  int error() const { return m_error; }
  const std::filesystem::path& path() const { return m_path; }

 private:
  void release() noexcept;

  std::filesystem::path m_path;
  int m_lock = -1;  // the marker, open and locked
  int m_error = 0;
};

// Removes the staging folders in `dir` whose maker is gone: those named as
// StagingFolder names them, real folders (not links), whose marker is a
// regular file holding the marker text of that folder and whose lock can be
// taken. Only the files directly inside such a folder go, then the folder;
// nothing else in `dir` is looked into or touched. A maker killed while it
// made the folder leaves it empty, or holding only its marker being written
// (a start of that text): such a folder goes too when that lock can be
// taken, and a maker still at work makes another.
void remove_stale_staging(const std::filesystem::path& dir);

class StagedFile {
 public:
  // A new empty file for `dir`, opened for writing. `mode` is taken less the
  // umask. On failure the result is closed and error() gives the errno.
  static StagedFile create(const std::filesystem::path& dir, mode_t mode);

  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  // Closes the file; one not committed is gone with its staging folder.
  ~StagedFile();

  explicit operator bool() const { return m_fd >= 0; }
  int error() const { return m_error; }
  int fd() const { return m_fd; }

  // Syncs the content to disk, then gives it `target`'s name (a file of the
  // folder given at creation), replacing what is there, and syncs the
  // folder. Gives 0, or the errno of the failed step. The file is closed
  // either way.
  int commit(const std::filesystem::path& target);

 private:
  StagedFile() = default;
  void release() noexcept;

  int m_fd = -1;
  int m_error = 0;
  std::filesystem::path m_dir;
  StagingFolder m_staging;            // empty while the file is unnamed
  std::filesystem::path m_temporary;  // its name in m_staging, when it has one
};

// Main thread, at the normal exit: removes the staging folders of work the
// exit cuts short.
void remove_temporaries_at_exit();

// Test builds only: called at each point; at Unnamed a false answer makes
// the folder count as one without unnamed files.
enum class StagingPoint : std::uint8_t {
  Unnamed,  // before an unnamed file is tried
  Written,  // commit: the content is written, nothing synced or named yet
  Named,    // commit: the file has a name in a staging folder (to replace a
            // file, or where there are no unnamed files), before it takes the
            // target's
};
using StagingHook = bool (*)(StagingPoint point);
void set_staging_hook(StagingHook hook);

// Test builds only: the calls through which a commit syncs and names the
// file, in place of the system's (null: the system's), so that a test can
// see their order.
struct StagingCalls {
  int (*fsync)(int fd);
  int (*linkat)(int from_dir, const char* from, int to_dir, const char* to, int flags);
  int (*rename)(const char* from, const char* to);
};
void set_staging_calls(const StagingCalls* calls);

}  // namespace shell
