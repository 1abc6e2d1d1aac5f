#include "command/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "command/env_lock.hpp"
#include "command/text.hpp"
#include "shell/guarded.hpp"
#include "shell/limits.hpp"
#include "shell/task_runtime.hpp"

extern char** environ;

namespace velloran {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    UniqueFd old(m_fd);
    m_fd = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (m_fd >= 0) ::close(m_fd);
}

Budget& program_output_budget() {
  // Leaked on purpose: collections may still end during exit.
  static auto* budget =
      new std::shared_ptr<Budget>(std::make_shared<Budget>(shell::k_command_output_budget_bytes));
  return **budget;
}

namespace {

shell::Error os_error(int err) {
  return shell::make_error(os_error_text(err));
}

// Moves a descriptor above the standard three, so the child's dup2 of one
// pipe onto 1 or 2 can never overwrite another pipe's end.
shell::Result<UniqueFd> above_stdio(UniqueFd fd) {
  if (fd.get() > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return os_error(errno);
  return UniqueFd(moved);
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

shell::Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return os_error(errno);
  UniqueFd r(fds[0]);
  UniqueFd w(fds[1]);
  auto r2 = above_stdio(std::move(r));
  if (!r2) return std::move(r2).take_error();
  auto w2 = above_stdio(std::move(w));
  if (!w2) return std::move(w2).take_error();
  return Pipe{std::move(*r2), std::move(*w2)};
}

// A posix_spawn object, destroyed only when its init succeeded.
template <class T, auto Init, auto Destroy>
class SpawnObject {
 public:
  SpawnObject() { m_rc = Init(&m_obj); }
  ~SpawnObject() {
    if (m_rc == 0) Destroy(&m_obj);
  }
  SpawnObject(const SpawnObject&) = delete;
  SpawnObject& operator=(const SpawnObject&) = delete;
  int init_error() const { return m_rc; }
  T* get() { return &m_obj; }

 private:
  T m_obj;
  int m_rc;
};

using FileActions = SpawnObject<posix_spawn_file_actions_t, ::posix_spawn_file_actions_init,
                                ::posix_spawn_file_actions_destroy>;
using SpawnAttr = SpawnObject<posix_spawnattr_t, ::posix_spawnattr_init, ::posix_spawnattr_destroy>;

// One standard stream of the child. A piped stream's write end goes to the
// child; our read end stays close-on-exec.
int plan_stream(FileActions& fa, Stdio mode, int target, const Pipe* pipe) {
  switch (mode) {
    case Stdio::Inherit:
      return 0;
    case Stdio::Null:
      return ::posix_spawn_file_actions_addopen(fa.get(), target, "/dev/null",
                                                target == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    case Stdio::Pipe:
      if (!pipe) return EINVAL;
      return ::posix_spawn_file_actions_adddup2(fa.get(), pipe->write.get(), target);
  }
  return EINVAL;
}

bool holds_nul(std::string_view s) {
  return s.find('\0') != std::string_view::npos;
}

}  // namespace

shell::Result<StartedProcess> start_process(const ChildSetup& setup) {
  if (holds_nul(setup.program)) return shell::make_error(std::string(k_nul_in_argument));
  for (const auto& a : setup.args) {
    if (holds_nul(a)) return shell::make_error(std::string(k_nul_in_argument));
  }

  FileActions fa;
  if (fa.init_error() != 0) return os_error(fa.init_error());
  SpawnAttr attr;
  if (attr.init_error() != 0) return os_error(attr.init_error());

  // The application ignores SIGPIPE; its children must not inherit that.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  if (int rc = ::posix_spawnattr_setsigdefault(attr.get(), &defaults); rc != 0) {
    return os_error(rc);
  }
  if (int rc = ::posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSIGDEF); rc != 0) {
    return os_error(rc);
  }

  Pipe out_pipe, err_pipe;
  for (auto [mode, pipe] : {std::pair{setup.out, &out_pipe}, std::pair{setup.err, &err_pipe}}) {
    if (mode != Stdio::Pipe) continue;
    auto made = make_pipe();
    if (!made) return std::move(made).take_error();
    *pipe = std::move(*made);
  }
  // Only the output streams can be piped.
  for (auto [mode, target, pipe] : {std::tuple{setup.in, STDIN_FILENO, static_cast<Pipe*>(nullptr)},
                                    std::tuple{setup.out, STDOUT_FILENO, &out_pipe},
                                    std::tuple{setup.err, STDERR_FILENO, &err_pipe}}) {
    if (int rc = plan_stream(fa, mode, target, pipe); rc != 0) return os_error(rc);
  }
  // Anything another part of the process left open without O_CLOEXEC stays
  // out of the child too.
  if (int rc = ::posix_spawn_file_actions_addclosefrom_np(fa.get(), STDERR_FILENO + 1); rc != 0) {
    return os_error(rc);
  }

  std::vector<char*> argv;
  argv.reserve(setup.args.size() + 2);
  argv.push_back(const_cast<char*>(setup.program.c_str()));
  for (const auto& a : setup.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc;
  {
    std::shared_lock lock(env_lock());
    rc = ::posix_spawnp(&pid, setup.program.c_str(), fa.get(), attr.get(), argv.data(), environ);
  }
  if (rc != 0) return os_error(rc);

  StartedProcess started;
  started.pid = pid;
  started.out = std::move(out_pipe.read);
  started.err = std::move(err_pipe.read);
  return started;
}

shell::Result<int> wait_for_exit(pid_t pid) {
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, 0);
    if (r == pid) return status;
    if (r < 0 && errno == EINTR) continue;
    return os_error(r < 0 ? errno : ECHILD);
  }
}

namespace {

// For a child whose exit the event loop cannot await: a thread of its own
// waits for it, so it is reaped when it ends instead of staying a zombie. The
// child is never killed. Without a thread to spare it is let go unreaped.
void reap_in_background(pid_t pid) {
  try {
    std::thread([pid] {
      shell::guarded("run_command reap", [pid] { static_cast<void>(wait_for_exit(pid)); });
    }).detach();
  } catch (const std::system_error&) {
  }
}

// Children are watched by one thread of their own: the thread that sees a
// child end handles it, without waking other workers to take over the
// wait. Without a thread to spare the task runtime watches them.
asio::io_context* start_child_watch() {
  auto made = std::make_unique<asio::io_context>();
  // The reactor is made now rather than by the first child's wait, when a
  // refusal could no longer stop that child from starting.
  { asio::steady_timer reactor_made(*made); }
  auto* io = made.release();
  // Never released: the watch lasts as long as the process.
  auto* work = new asio::executor_work_guard<asio::io_context::executor_type>(io->get_executor());
  try {
    std::thread([io] {
      for (;;) {
        shell::guarded("child watch", [io] { io->run(); });
        if (io->stopped()) return;
      }
    }).detach();
  } catch (const std::system_error&) {
    delete work;
    delete io;
    return nullptr;
  }
  return io;
}

// Throws std::system_error when the system refuses what the watch is made
// of; the next call tries again.
asio::io_context& child_watch() {
  // Leaked on purpose, like the task runtime: its thread may run at exit.
  static asio::io_context* io = start_child_watch();
  return io ? *io : shell::get_task_runtime();
}

// One child being collected. Its two pipes and its process descriptor sit
// in an epoll set of its own, and that set is the one thing the child watch
// waits on: a wake-up handles whatever is ready on all three at once. With
// at most one wait pending, handlers never overlap, so the state needs no
// lock.
class Collector : public std::enable_shared_from_this<Collector> {
 public:
  Collector(asio::io_context& io, std::size_t limit, Budget& budget, Budget::Lease descriptors,
            CollectDone done)
      : m_descriptors(std::move(descriptors)),
        m_set(io),
        m_out(m_result.out, m_result.out_overflow),
        m_err(m_result.err, m_result.err_overflow),
        m_limit(limit),
        m_done(std::move(done)) {
    // Nothing yet: it grows as output arrives.
    m_result.held = *budget.take(0);
  }

  // Any thread. Takes over the started child and handles what is ready,
  // then waits for the rest.
  void launch(StartedProcess child, UniqueFd pidfd) {
    m_pid = child.pid;
    m_out.fd = std::move(child.out);
    m_err.fd = std::move(child.err);
    m_pidfd = std::move(pidfd);
    if (int err = watch(); err != 0) {
      // Nothing waits yet; the child is let go like after any failure, but
      // still reaped once it ends.
      m_failed = true;
      reap_in_background(m_pid);
      deliver(os_error(err));
      return;
    }
    step();
  }

 private:
  static constexpr std::size_t k_chunk = 64 * 1024;
  enum Tag : std::uint32_t { k_out, k_err, k_exit };

  struct Stream {
    Stream(std::string& into, Overflow& over) : kept(&into), overflow(&over) {}
    UniqueFd fd;
    std::string* kept;
    Overflow* overflow;
  };

  // The set, level-triggered, with the pipes' read ends made non-blocking.
  // An errno value on failure.
  int watch() {
    UniqueFd set(::epoll_create1(EPOLL_CLOEXEC));
    if (!set.valid()) return errno;
    for (auto [fd, tag] : {std::pair{m_out.fd.get(), k_out}, std::pair{m_err.fd.get(), k_err},
                           std::pair{m_pidfd.get(), k_exit}}) {
      if (tag != k_exit) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return errno;
      }
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u32 = tag;
      if (::epoll_ctl(set.get(), EPOLL_CTL_ADD, fd, &ev) != 0) return errno;
    }
    asio::error_code ec;
    m_set.assign(set.get(), ec);
    if (ec) return ec.value();
    set.release();
    return 0;
  }

  // Handles everything ready in the set, then finishes or waits again.
  // After a failure only the exit is still awaited, to reap the child.
  void step() {
    epoll_event events[3];
    int n;
    do {
      n = ::epoll_wait(m_set.native_handle(), events, 3, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      stop_waiting(os_error(errno));
      return;
    }
    for (int i = 0; i < n; ++i) {
      const auto tag = events[i].data.u32;
      if (tag == k_exit) {
        on_exit();
      } else if (!m_failed) {
        drain(tag == k_out ? m_out : m_err);
      }
    }
    const bool pipes_done = !m_out.fd.valid() && !m_err.fd.valid();
    // Both pipes at end of file is how a child usually ends: reaping it now
    // saves a wake-up for the exit on its own.
    if (pipes_done && !m_failed && m_pidfd.valid()) reap_if_exited();
    if (!m_pidfd.valid() && (pipes_done || m_failed)) {
      asio::error_code ignored;
      m_set.close(ignored);
      if (!m_failed) answer();
      return;
    }
    m_set.async_wait(asio::posix::descriptor_base::wait_read,
                     [self = shared_from_this()](const asio::error_code& ec) {
                       shell::guarded("run_command wait", [&] {
                         if (ec) {
                           self->stop_waiting(os_error(ec.value()));
                           return;
                         }
                         self->step();
                       });
                     });
  }

  // The set cannot be waited on any more: the call fails (unless it already
  // has), and a child still running is let go and reaped apart.
  void stop_waiting(shell::Error error) {
    fail(std::move(error));
    if (m_pidfd.valid()) {
      m_pidfd = UniqueFd();
      reap_in_background(m_pid);
    }
    asio::error_code ignored;
    m_set.close(ignored);
  }

  // Reads what is there without waiting. A batch of reads per wake-up keeps
  // large outputs from costing one wake-up per pipe-sized chunk; what is
  // left stays ready in the set for the next one. Reads land on the stack
  // first, so a stream with little or nothing to say allocates nothing.
  void drain(Stream& s) {
    char buffer[k_chunk];
    for (int batch = 0; batch < 64; ++batch) {
      const ssize_t n = ::read(s.fd.get(), buffer, sizeof buffer);
      if (n > 0) {
        keep(s, buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0) {
        close_in_set(s.fd);
        return;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      fail(os_error(errno));
      return;
    }
  }

  // Past the stream's limit, past the budget or out of memory, what was
  // kept is dropped and the rest is drained unread, so the child is never
  // left blocked on a full pipe.
  void keep(Stream& s, const char* bytes, std::size_t n) {
    if (*s.overflow != Overflow::none) return;
    if (n > m_limit - s.kept->size()) {
      drop(s, Overflow::stream_limit);
      return;
    }
    if (!m_result.held.grow(n)) {
      drop(s, Overflow::budget);
      return;
    }
    try {
      s.kept->append(bytes, n);
    } catch (const std::bad_alloc&) {
      m_result.held.shrink(n);
      drop(s, Overflow::stream_limit);
    }
  }

  void drop(Stream& s, Overflow why) {
    *s.overflow = why;
    m_result.held.shrink(s.kept->size());
    std::string().swap(*s.kept);
  }

  // Leaves the set (closing removes it) and closes the descriptor.
  void close_in_set(UniqueFd& fd) {
    ::epoll_ctl(m_set.native_handle(), EPOLL_CTL_DEL, fd.get(), nullptr);
    fd = UniqueFd();
  }

  void reap_if_exited() {
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) != m_pid) return;  // the exit wait stays
    close_in_set(m_pidfd);
    m_result.wait_status = status;
  }

  void on_exit() {
    // The pidfd is readable: the child is a zombie and waitpid returns at
    // once. It is reaped even after a failure, so no zombie is left behind.
    auto status = wait_for_exit(m_pid);
    close_in_set(m_pidfd);
    if (!status) {
      fail(std::move(status).take_error());
      return;
    }
    m_result.wait_status = *status;
  }

  void fail(shell::Error error) {
    if (m_failed) return;
    m_failed = true;
    // Both pipes close; the child is not killed, and the exit stays awaited
    // only to reap it.
    if (m_out.fd.valid()) close_in_set(m_out.fd);
    if (m_err.fd.valid()) close_in_set(m_err.fd);
    // Nothing of the output is answered any more: its memory goes now, not
    // when the child ends.
    std::string().swap(m_result.out);
    std::string().swap(m_result.err);
    m_result.held = Budget::Lease();
    deliver(std::move(error));
  }

  // Large output is handed to a worker: turning it into the answer must not
  // hold up the watch of every other child.
  void answer() {
    if (m_result.out.size() + m_result.err.size() <= k_chunk) {
      deliver(std::move(m_result));
      return;
    }
    asio::post(shell::get_task_runtime(), [self = shared_from_this()] {
      shell::guarded("run_command answer", [&] { self->deliver(std::move(self->m_result)); });
    });
  }

  void deliver(shell::Result<CollectedOutput> outcome) {
    auto done = std::move(m_done);
    m_done = nullptr;
    if (done) done(std::move(outcome));
  }

  // Declared first, so given back only once every descriptor below is closed.
  Budget::Lease m_descriptors;
  asio::posix::stream_descriptor m_set;
  CollectedOutput m_result;
  Stream m_out;
  Stream m_err;
  UniqueFd m_pidfd;
  pid_t m_pid = -1;
  std::size_t m_limit;
  CollectDone m_done;
  bool m_failed = false;
};

}  // namespace

void run_process_collect_output(ChildSetup setup, std::size_t limit, Budget& budget,
                                CollectDone done) {
  setup.out = Stdio::Pipe;
  setup.err = Stdio::Pipe;
  // Both ends of two pipes while starting; then two read ends, the process
  // descriptor and the watch set.
  auto descriptors = command_descriptor_budget().take(4);
  if (!descriptors) {
    done(os_error(EMFILE));
    return;
  }
  // Before any child exists, so a watch the system refuses starts nothing.
  asio::io_context* watch = nullptr;
  try {
    watch = &child_watch();
  } catch (const std::system_error& e) {
    done(os_error(e.code().value()));
    return;
  }
  auto started = start_process(setup);
  if (!started) {
    done(std::move(started).take_error());
    return;
  }
  // Called directly: the C library's wrapper is not declared for C++ everywhere.
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, started->pid, 0)));
  if (!pidfd.valid()) {
    // Without a process descriptor the exit cannot be awaited here; the
    // child is let go, as after any other failure to wait, and reaped apart.
    const int err = errno;
    reap_in_background(started->pid);
    done(os_error(err));
    return;
  }
  std::shared_ptr<Collector> collector;
  try {
    collector = std::make_shared<Collector>(*watch, limit, budget, std::move(*descriptors),
                                            std::move(done));
  } catch (const std::bad_alloc&) {
    // The collector takes `done` last, so it is still here to answer with.
    reap_in_background(started->pid);
    done(os_error(ENOMEM));
    return;
  }
  collector->launch(std::move(*started), std::move(pidfd));
}

}  // namespace velloran
