// The program's own start-up when its application context cannot be built:
// velloran_context_failure is the real entry point and start-up sequence,
// linked with a context build that fails on its version text.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;

namespace {

constexpr const char* k_expected_stderr =
    "thread 'generated context being created.' panicked at src/lib:49:14:\n"
    "called `Result::unwrap()` on an `Err` value: "
    "Error(\"unexpected character 'v' while parsing major version number\")\n"
    "the generated app context panicked during its creation\n";

enum class ErrStream { file, closed, broken_pipe };

// Runs the program with its standard error in `err` (or closed, or a pipe
// nobody reads) and `env` added; gives its exit status, or -signal.
int run_program(ErrStream mode, const fs::path& err, const std::vector<std::string>& args,
                const std::vector<std::pair<std::string, std::string>>& env) {
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    if (mode == ErrStream::file) {
      int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(126);
      close(fd);
    } else if (mode == ErrStream::closed) {
      close(STDERR_FILENO);
    } else {
      // Made here, so no process holds its read end: every write fails.
      int pipe_fds[2];
      if (pipe(pipe_fds) != 0) _exit(126);
      close(pipe_fds[0]);
      if (dup2(pipe_fds[1], STDERR_FILENO) < 0) _exit(126);
      close(pipe_fds[1]);
    }
    std::vector<char*> argv{const_cast<char*>(VELLORAN_CONTEXT_FAILURE_BINARY)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1000;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// A listening socket posing as the session bus: it shows whether anyone
// connected.
class FakeBus {
 public:
  explicit FakeBus(const fs::path& path) : m_path(path) {
    m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    m_ok = m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
           listen(m_fd, 8) == 0;
  }
  ~FakeBus() {
    if (m_fd >= 0) close(m_fd);
  }
  bool ok() const { return m_ok; }
  std::string address() const { return "unix:path=" + m_path.string(); }
  // Non-blocking: true when a connection is waiting.
  bool contacted() const {
    int c = accept(m_fd, nullptr, nullptr);
    if (c < 0) return false;
    close(c);
    return true;
  }

 private:
  fs::path m_path;
  int m_fd = -1;
  bool m_ok = false;
};

class ContextFailure : public testing::Test {
 protected:
  testing_support::TempDir dir;
};

TEST_F(ContextFailure, ReportsThePanicThenTheFixedLineAndExits101) {
  const fs::path data_home = dir.path() / "data";
  FakeBus bus(dir.path() / "bus");
  ASSERT_TRUE(bus.ok());
  const fs::path err = dir.path() / "stderr";
  // Arguments change nothing: the program reads none.
  const int status = run_program(ErrStream::file, err, {"--version", "https://elsewhere.test/"},
                                 {{"XDG_DATA_HOME", data_home.string()},
                                  {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                  {"DISPLAY", ":65000"}});
  EXPECT_EQ(status, 101);
  EXPECT_EQ(testing_support::read_file(err), k_expected_stderr);
  // Nothing was started or written: no bus connection, no data folder.
  EXPECT_FALSE(bus.contacted());
  EXPECT_FALSE(fs::exists(data_home));
}

TEST_F(ContextFailure, StillExits101WhenStandardErrorCannotBeWritten) {
  for (ErrStream mode : {ErrStream::closed, ErrStream::broken_pipe}) {
    EXPECT_EQ(run_program(mode, {}, {}, {}), 101) << static_cast<int>(mode);
  }
}

}  // namespace
