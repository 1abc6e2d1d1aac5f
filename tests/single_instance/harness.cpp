#include "harness.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>

#include "support/files.hpp"
#include "support/temp_home.hpp"

extern char** environ;

namespace si_test {

namespace {

int remaining_ms(std::chrono::steady_clock::time_point end) {
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

Child::Child(const Launch& how) {
  static std::atomic<int> counter{0};
  m_err_file = testing_support::test_home() /
               ("child-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".err");

  // Everything the child needs is prepared before fork: only async-signal-safe
  // calls happen between fork and exec.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& k : how.unset_env) env.erase(k);
  for (const auto& [k, v] : how.env) env[k] = v;
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = how.argv;
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  const std::string cwd = how.cwd.string();
  const std::string err = m_err_file.string();

  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe2 failed");
  m_pid = ::fork();
  if (m_pid < 0) throw std::runtime_error("fork failed");
  if (m_pid == 0) {
    // A private bus daemon never ends by itself: it must not outlive a crashed test.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (e >= 0) ::dup2(e, STDERR_FILENO);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  m_in = in[1];
  m_out = out[0];
}

Child::~Child() {
  if (m_in >= 0) ::close(m_in);
  if (!m_status && m_pid > 0) {
    ::kill(m_pid, SIGKILL);
    int st = 0;
    ::waitpid(m_pid, &st, 0);
  }
  if (m_out >= 0) ::close(m_out);
  std::error_code ec;
  std::filesystem::remove(m_err_file, ec);
}

std::optional<std::string> Child::read_line(std::chrono::milliseconds timeout) {
  const auto end = testing_support::deadline_in(timeout);
  for (;;) {
    auto nl = m_buffer.find('\n');
    if (nl != std::string::npos) {
      std::string line = m_buffer.substr(0, nl);
      m_buffer.erase(0, nl + 1);
      return line;
    }
    if (m_eof) return std::nullopt;
    pollfd p{m_out, POLLIN, 0};
    int r = ::poll(&p, 1, remaining_ms(end));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    char chunk[4096];
    ssize_t n = ::read(m_out, chunk, sizeof chunk);
    if (n <= 0) {
      m_eof = true;
      continue;
    }
    m_buffer.append(chunk, static_cast<size_t>(n));
  }
}

std::string Child::read_rest(std::chrono::milliseconds timeout) {
  const auto end = testing_support::deadline_in(timeout);
  while (!m_eof) {
    pollfd p{m_out, POLLIN, 0};
    int r = ::poll(&p, 1, remaining_ms(end));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char chunk[4096];
    ssize_t n = ::read(m_out, chunk, sizeof chunk);
    if (n <= 0) break;
    m_buffer.append(chunk, static_cast<size_t>(n));
  }
  return std::exchange(m_buffer, {});
}

void Child::write_line(const std::string& line) {
  const std::string text = line + "\n";
  if (::write(m_in, text.data(), text.size()) < 0) throw std::runtime_error("write failed");
}

void Child::close_stdin() {
  if (m_in >= 0) ::close(m_in);
  m_in = -1;
}

std::optional<int> Child::wait_exit(std::chrono::milliseconds timeout) {
  eventually(
      [&] {
        int st = 0;
        if (!m_status && ::waitpid(m_pid, &st, WNOHANG) == m_pid)
          m_status = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
        return m_status.has_value();
      },
      timeout, 5ms);
  return m_status;
}

void Child::terminate(std::chrono::milliseconds grace) {
  if (m_status || m_pid <= 0) return;
  ::kill(m_pid, SIGTERM);
  if (!wait_exit(grace)) {
    ::kill(m_pid, SIGKILL);
    wait_exit(5s);
  }
}

std::string Child::stderr_text() const {
  return testing_support::read_file(m_err_file);
}

namespace {
std::string environment_bus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address) throw std::runtime_error("no session bus: run under tools/test-session.sh");
  return address;
}
}  // namespace

BusClient::BusClient() : BusClient(environment_bus()) {}

BusClient::BusClient(const std::string& address) {
  GError* error = nullptr;
  m_conn = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!m_conn) {
    std::string text = error->message;
    g_error_free(error);
    throw std::runtime_error("cannot reach the session bus: " + text);
  }
}

BusClient::~BusClient() {
  if (m_conn) {
    g_dbus_connection_close_sync(m_conn, nullptr, nullptr);
    g_object_unref(m_conn);
  }
}

std::optional<std::string> BusClient::owner_of(const std::string& name) {
  GVariant* r = g_dbus_connection_call_sync(
      m_conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetNameOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(s)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!r) return std::nullopt;
  const gchar* owner = nullptr;
  g_variant_get(r, "(&s)", &owner);
  std::string result = owner;
  g_variant_unref(r);
  return result;
}

unsigned BusClient::request_name(const std::string& name) {
  GVariant* r = g_dbus_connection_call_sync(
      m_conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", name.c_str(), 4u), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!r) return 0;
  guint32 code = 0;
  g_variant_get(r, "(u)", &code);
  g_variant_unref(r);
  return code;
}

std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::filesystem::path candidate = std::filesystem::path(dirs.substr(start, end - start)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return {};
}

PrivateDesktop::PrivateDesktop() {
  for (const char* p : {"Xvfb", "openbox", "dbus-daemon", "xprop", "xdotool"})
    if (find_program(p).empty()) throw std::runtime_error(std::string("missing program: ") + p);

  m_x =
      std::make_unique<Child>(Child::Launch{{find_program("Xvfb"), "-displayfd", "1", "-screen",
                                             "0", "1280x800x24", "-nolisten", "tcp", "-noreset"}});
  auto number = m_x->read_line(10s);
  if (!number || number->empty()) throw std::runtime_error("Xvfb did not start");
  m_display = ":" + *number;

  m_wm = std::make_unique<Child>(
      Child::Launch{{find_program("openbox"), "--sm-disable"}, {}, {{"DISPLAY", m_display}}});
  if (!eventually(
          [&] {
            return run("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") !=
                   std::string::npos;
          },
          10s))
    throw std::runtime_error("openbox did not start");

  m_bus = std::make_unique<Child>(
      Child::Launch{{find_program("dbus-daemon"), "--session", "--nofork", "--print-address=1"}});
  auto address = m_bus->read_line(10s);
  if (!address || address->empty()) throw std::runtime_error("dbus-daemon did not start");
  m_bus_address = *address;
}

PrivateDesktop::~PrivateDesktop() {
  if (m_wm) m_wm->terminate();
  if (m_x) m_x->terminate();
  if (m_bus) m_bus->terminate();
}

std::string PrivateDesktop::run(const std::string& command) const {
  return capture("DISPLAY=" + m_display + " " + command + " 2>/dev/null").out;
}

Captured capture(const std::string& command) {
  Captured c;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return c;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) c.out += buf;
  c.status = ::pclose(p);
  return c;
}

std::string unique_identifier(const std::string& tag) {
  static std::atomic<int> counter{0};
  return "com.vlr.test-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

}  // namespace si_test
