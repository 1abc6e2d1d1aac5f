#pragma once
// Child processes for the native commands: starting a program found along
// PATH, waiting for it, collecting its output without holding a worker, and
// opening a URL with the desktop's opener programs.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "command/budget.hpp"
#include "shell/command.hpp"
#include "shell/result.hpp"

namespace velloran {

// The start error of an argument holding a NUL character.
inline constexpr std::string_view k_nul_in_argument = "nul byte found in provided data";

// Owns one file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : m_fd(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const noexcept { return m_fd; }
  bool valid() const noexcept { return m_fd >= 0; }
  int release() noexcept {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
  }

 private:
  int m_fd = -1;
};

enum class Stdio : std::uint8_t { Inherit, Pipe, Null };

struct ChildSetup {
  std::string program;            // bare name, looked up along PATH
  std::vector<std::string> args;  // after argument zero, which is `program`
  Stdio in = Stdio::Inherit;      // Inherit or Null
  Stdio out = Stdio::Inherit;
  Stdio err = Stdio::Inherit;
};

struct StartedProcess {
  pid_t pid = -1;
  UniqueFd out;  // read end, when `out` is Pipe
  UniqueFd err;  // read end, when `err` is Pipe
};

// Any thread; a short blocking step. Starts the program with the
// application's environment (read under the environment lock) and working
// directory, SIGPIPE back at its default action, and no descriptor but the
// three standard streams. Errors are display texts: the NUL text (checked
// before anything starts) or an os_error_text. The caller owns the child.
shell::Result<StartedProcess> start_process(const ChildSetup& setup);

// Any thread; blocks until the child ends and reaps it. Gives the raw wait
// status.
shell::Result<int> wait_for_exit(pid_t pid);

// What run_command keeps of its output, all calls together, until each
// call's answer has been sent (k_command_output_budget_bytes).
Budget& program_output_budget();

// Why a stream's bytes were dropped. They were still drained, so the child
// never blocked on a full pipe.
enum class Overflow : std::uint8_t {
  none,
  stream_limit,  // the stream went past its own limit, or memory ran out
  budget,        // the output collected at once went past the budget
};

struct CollectedOutput {
  int wait_status = 0;
  std::string out;
  std::string err;
  Overflow out_overflow = Overflow::none;
  Overflow err_overflow = Overflow::none;
  // What `out` and `err` hold of the budget, until this is released.
  Budget::Lease held;
};

using CollectDone = std::function<void(shell::Result<CollectedOutput>)>;

// Any thread. Starts the child with both output streams piped and returns
// once it is started. `done` runs once, when the child has exited and both
// pipes reached end of file, or at the first failure (start, read or wait):
// on the calling thread when the start fails, else on the thread that
// watches children, or on a task-runtime worker when the output is large.
// Nothing holds a worker while waiting. After a failure the child is not
// killed; it is still reaped when it ends. Each stream keeps at most `limit`
// bytes, taken from `budget`. The child's descriptors are taken from the
// commands' descriptor budget; without enough left, nothing starts and
// `done` gets the system's text for too many open files.
void run_process_collect_output(ChildSetup setup, std::size_t limit, Budget& budget,
                                CollectDone done);

namespace cmds {
// run_command with a chosen output limit and budget, so both can be reached
// cheaply.
void run_command_task(shell::CommandCall call, std::size_t output_limit,
                      Budget& budget = program_output_budget());
}  // namespace cmds

// Recognises WSL (and a container inside it) from the files under `root`.
// Each flag is worked out once, on first need, and kept; thread-safe.
class DesktopProbe {
 public:
  explicit DesktopProbe(std::filesystem::path root) : m_root(std::move(root)) {}
  bool wsl();

 private:
  bool container();

  std::filesystem::path m_root;
  std::once_flag m_wsl_once;
  std::once_flag m_container_once;
  bool m_wsl = false;
  bool m_container = false;
};

// The probe of this system, rooted at "/".
DesktopProbe& system_desktop_probe();

// The path `text` relative to `cwd`, from path components alone.
std::string relative_to(std::string_view text, std::string_view cwd);

// `text` in double quotes, with the escapes of the launcher's failure text.
std::string quote_for_display(std::string_view text);

// Worker thread; blocks until the first opener that starts has exited.
// Success when it exited with status 0; otherwise the failure's display text.
shell::Result<void> open_with_default_handler(const std::string& text, DesktopProbe& probe);

namespace cmds {
// open_url judged by the given probe instead of the system's.
void open_url_task(shell::CommandCall call, DesktopProbe& probe);
}  // namespace cmds

}  // namespace velloran
