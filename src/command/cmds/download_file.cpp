// download_file: fetch one URL into a file, with download_progress events a
// few times a second. The body lands in a staged file of the target's folder,
// which takes the target's place only once the whole body has arrived and is
// on disk, so a failed or killed download never destroys what was there
// before and leaves nothing of its own.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "command/arguments.hpp"
#include "command/cmds/commands.hpp"
#include "command/download_progress.hpp"
#include "command/env_lock.hpp"
#include "command/http.hpp"
#include "command/text.hpp"
#include "shell/file_io.hpp"
#include "shell/staged_file.hpp"
#include "shell/user_dirs.hpp"

namespace velloran::cmds {

namespace {

constexpr std::string_view k_command = "download_file";

// The part of the URL text after its last '/', taken as page script wrote it.
std::string last_segment(std::string_view url) {
  const auto slash = url.rfind('/');
  return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

// The download folder joined with `name`.
shell::Result<std::string> resolve_user_path(const std::string& name) {
  std::optional<std::filesystem::path> dir;
  {
    std::shared_lock lock(env_lock());
    dir = shell::download_folder();
  }
  if (!dir) return shell::make_error("unknown path");
  std::string joined = dir->string();
  if (joined.empty() || joined.back() != '/') joined.push_back('/');
  return joined + name;
}

shell::Result<std::string> path_as_text(std::string path) {
  if (auto bad = utf8_error_text(path)) return shell::make_error(std::move(*bad));
  return path;
}

shell::Error os_error(int err) {
  return shell::make_error(os_error_text(err));
}

// The file being written. A regular target is written as a staged file of
// its folder, synced and put in the target's place on commit(), so neither a
// failure nor a kill leaves a partial file or a temporary; anything else (a
// device, a pipe) is written in place, as there is nothing to keep, and so is
// a writable file whose folder does not let us create the staged file.
class TargetFile {
 public:
  static shell::Result<std::unique_ptr<TargetFile>> create_file(const std::string& target) {
    if (target.find('\0') != std::string::npos)
      return shell::make_error("file name contained an unexpected NUL byte");
    std::unique_ptr<TargetFile> file(new TargetFile());
    struct stat st {};
    std::string final_path = target;
    std::optional<mode_t> keep_mode;
    if (::stat(target.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
      if (!S_ISREG(st.st_mode)) {
        file->m_fd =
            shell::open_retrying(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (file->m_fd < 0) return os_error(errno);
        return file;
      }
      // Writing must be allowed on the file itself, not only on its folder.
      const int probe = shell::open_retrying(target.c_str(), O_WRONLY | O_CLOEXEC, 0);
      if (probe < 0) return os_error(errno);
      ::close(probe);
      // Permission bits only: set-id bits never pass to downloaded content.
      keep_mode = st.st_mode & 0777;
      // Replace what a symlink points at, not the link.
      if (char* real = ::realpath(target.c_str(), nullptr)) {
        final_path = real;
        std::free(real);
      }
    } else if (errno != ENOENT) {
      return os_error(errno);
    } else if (!target.empty() && target.back() == '/') {
      return os_error(EISDIR);
    }

    const auto slash = final_path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : final_path.substr(0, slash + 1);
    // What an earlier, killed download left in that folder goes first.
    shell::remove_stale_staging(folder);
    shell::StagedFile staged = shell::StagedFile::create(folder, 0666);
    if (!staged) {
      const int err = staged.error();
      // A writable file in a folder we may not create in: the only way left
      // is to write it in place.
      if (keep_mode && (err == EACCES || err == EPERM)) {
        file->m_fd = shell::open_retrying(final_path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC, 0);
        if (file->m_fd >= 0) return file;
        return os_error(errno);
      }
      return os_error(err);
    }
    if (keep_mode) (void)::fchmod(staged.fd(), *keep_mode);
    file->m_fd = staged.fd();
    file->m_staged.emplace(std::move(staged));
    file->m_target = final_path;
    return file;
  }

  ~TargetFile() {
    // A staged file closes itself, and is gone unless committed.
    if (!m_staged && m_fd >= 0) ::close(m_fd);
  }

  TargetFile(const TargetFile&) = delete;
  TargetFile& operator=(const TargetFile&) = delete;

  shell::Result<void> write_all_bytes(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(m_fd, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return os_error(errno);
      }
      if (n == 0) return shell::make_error("failed to write whole buffer");
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return shell::success();
  }

  // Closes the file and, for a staged one, puts it in the target's place.
  shell::Result<void> commit() {
    if (m_staged) {
      const int err = m_staged->commit(m_target);
      m_fd = -1;
      if (err != 0) return os_error(err);
      return shell::success();
    }
    // A failed close can mean written bytes never reached the file.
    const int closed = ::close(m_fd);
    m_fd = -1;
    if (closed != 0 && errno != EINTR) return os_error(errno);
    return shell::success();
  }

 private:
  TargetFile() = default;

  int m_fd = -1;
  std::optional<shell::StagedFile> m_staged;  // none when writing in place
  std::string m_target;
};

class Download final : public http::ResponseHandler {
 public:
  Download(shell::CommandCall call, std::string url, std::string save_path, std::string file_id,
           std::chrono::milliseconds progress_interval)
      : m_call(std::move(call)),
        m_url(std::move(url)),
        m_save_path(std::move(save_path)),
        m_file_id(std::move(file_id)),
        m_progress_interval(progress_interval) {}

  shell::Result<void> on_head(const http::ResponseHead& head) override {
    if (auto failure = http::status_error_text(head.status, head.url))
      return shell::make_error(std::move(*failure));
    auto target = target_path();
    if (!target) return std::move(target).take_error();
    m_total = head.content_length.value_or(0);
    auto file = TargetFile::create_file(*target);
    if (!file) return std::move(file).take_error();
    m_file = std::move(file).value();
    m_downloaded = 0;
    if (m_call.events)
      m_progress = ProgressReporter::make(m_call.events, m_file_id, m_total, m_progress_interval);
    return shell::success();
  }

  shell::Result<void> on_chunk(std::string_view bytes) override {
    if (!m_file) return shell::make_error("error decoding response body");
    auto written = m_file->write_all_bytes(bytes);
    if (!written) return written;
    m_downloaded += bytes.size();
    if (!m_progress) return shell::success();
    return m_progress->advance(m_downloaded);
  }

  void on_done(shell::Result<void> outcome) override {
    // The last count goes out before the answer, after a failure too.
    if (m_progress) {
      auto reported = m_progress->finish();
      if (outcome && !reported) outcome = std::move(reported);
    }
    if (outcome && m_file) outcome = m_file->commit();
    m_file.reset();  // drops an uncommitted staging file
    if (outcome)
      m_call.reply.resolve(nullptr);
    else
      m_call.reply.reject(outcome.error().message);
  }

 private:
  shell::Result<std::string> target_path() const {
    if (!m_save_path.empty()) return m_save_path;
    auto joined = resolve_user_path(last_segment(m_url));
    if (!joined) return joined;
    return path_as_text(std::move(*joined));
  }

  shell::CommandCall m_call;
  std::string m_url;
  std::string m_save_path;
  std::string m_file_id;
  std::chrono::milliseconds m_progress_interval;
  std::unique_ptr<TargetFile> m_file;
  std::shared_ptr<ProgressReporter> m_progress;
  std::uint64_t m_downloaded = 0;
  std::uint64_t m_total = 0;
};

}  // namespace

void download_file_task(shell::CommandCall call, std::chrono::milliseconds progress_interval) {
  auto url = take_command_argument(call, k_command, "url");
  if (!url) return call.reply.reject(url.error().message);
  auto save_path = take_command_argument(call, k_command, "savePath");
  if (!save_path) return call.reply.reject(save_path.error().message);
  auto file_id = take_command_argument(call, k_command, "fileId");
  if (!file_id) return call.reply.reject(file_id.error().message);

  auto client = http::new_http_client();
  if (!client) return call.reply.reject(client.error().message);
  auto download = std::make_shared<Download>(std::move(call), *url, std::move(*save_path),
                                             std::move(*file_id), progress_interval);
  http::http_get(*client, *url, std::move(download));
}

void download_file_task(shell::CommandCall call) {
  download_file_task(std::move(call), k_progress_interval);
}

}  // namespace velloran::cmds
