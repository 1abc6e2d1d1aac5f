#pragma once
// Helpers of the guard's tests: child processes with pipes and deadlines, and
// a plain client connection to the session bus.

#include <gio/gio.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/poll.hpp"

namespace si_test {

using namespace std::chrono_literals;

// A child process with its standard input and output on pipes; standard error
// is collected in a file. Killed on destruction if still running.
class Child {
 public:
  struct Launch {
    std::vector<std::string> argv{};
    std::filesystem::path cwd{};                             // empty: inherit
    std::vector<std::pair<std::string, std::string>> env{};  // set on top of ours
    std::vector<std::string> unset_env{};
  };
  explicit Child(const Launch& how);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The next line of standard output, without its newline; none on timeout or
  // end of output.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  // Everything printed until the output ends (or the timeout).
  std::string read_rest(std::chrono::milliseconds timeout);
  void write_line(const std::string& line);
  void close_stdin();
  // The exit status, or none when the process has not ended in time (or
  // ended by a signal, then -signal).
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  std::string stderr_text() const;
  pid_t pid() const { return m_pid; }
  // SIGTERM, then SIGKILL when it has not ended in time.
  void terminate(std::chrono::milliseconds grace = 2s);

 private:
  pid_t m_pid = -1;
  int m_in = -1;
  int m_out = -1;
  std::string m_buffer;
  bool m_eof = false;
  std::optional<int> m_status;
  std::filesystem::path m_err_file;
};

// A client connection to the session bus of the environment.
class BusClient {
 public:
  BusClient();  // the bus of DBUS_SESSION_BUS_ADDRESS
  explicit BusClient(const std::string& address);
  ~BusClient();
  BusClient(const BusClient&) = delete;
  BusClient& operator=(const BusClient&) = delete;
  GDBusConnection* get() const { return m_conn; }

  // The unique name owning `name`, or none.
  std::optional<std::string> owner_of(const std::string& name);
  // RequestName with "do not queue"; the bus's answer code, 0 on error.
  unsigned request_name(const std::string& name);

 private:
  GDBusConnection* m_conn = nullptr;
};

// A private X display with openbox and a private session bus: window focus
// and the single-instance name belong to one test alone.
class PrivateDesktop {
 public:
  PrivateDesktop();  // throws when a part cannot start
  ~PrivateDesktop();
  const std::string& display() const { return m_display; }
  const std::string& bus_address() const { return m_bus_address; }
  // Runs a shell command line on this display; its standard output.
  std::string run(const std::string& command) const;

 private:
  std::unique_ptr<Child> m_x, m_wm, m_bus;
  std::string m_display, m_bus_address;
};

// A shell command line's standard output and exit status (-1 when it could not run).
struct Captured {
  int status = -1;
  std::string out;
};
Captured capture(const std::string& command);

// The program's full path from PATH; empty when missing.
std::string find_program(const std::string& name);

using testing_support::eventually;

// An identifier no other test case uses at the same time on the shared bus.
std::string unique_identifier(const std::string& tag);

}  // namespace si_test
