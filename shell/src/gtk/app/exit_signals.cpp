#include "app/exit_signals.hpp"

#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "app/loop.hpp"

namespace shell {

namespace {

constexpr int k_exit_signals[] = {SIGTERM, SIGINT, SIGHUP};
std::atomic<bool> g_exit_signalled{false};
int g_exit_signal_pipe[2] = {-1, -1};
pid_t g_exit_signal_pid = 0;

extern "C" void on_exit_signal(int sig) {
  // A child between fork and exec, or a second signal: the default action.
  if (::getpid() != g_exit_signal_pid || g_exit_signalled.exchange(true)) {
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    return;
  }
  const int saved = errno;
  const char byte = 1;
  if (::write(g_exit_signal_pipe[1], &byte, 1) < 0) {
    // The pipe is only a wake-up; one byte is enough and it cannot be full.
  }
  errno = saved;
}

gboolean on_exit_signal_ready(gint fd, GIOCondition, gpointer data) {
  char buf[16];
  while (::read(fd, buf, sizeof buf) > 0) {
  }
  guarded("exit signal", [&] {
    if (!loop_exit_decided()) loop_request_exit(*static_cast<AppState*>(data));
  });
  return G_SOURCE_REMOVE;
}

}  // namespace

void watch_exit_signals(AppState& app) {
  if (!g_unix_open_pipe(g_exit_signal_pipe, FD_CLOEXEC, nullptr)) return;
  (void)g_unix_set_fd_nonblocking(g_exit_signal_pipe[0], TRUE, nullptr);
  (void)g_unix_set_fd_nonblocking(g_exit_signal_pipe[1], TRUE, nullptr);
  g_exit_signal_pid = ::getpid();
  g_unix_fd_add(g_exit_signal_pipe[0], G_IO_IN, on_exit_signal_ready, &app);
  struct sigaction action {};
  action.sa_handler = on_exit_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int sig : k_exit_signals) sigaddset(&action.sa_mask, sig);
  for (int sig : k_exit_signals) ::sigaction(sig, &action, nullptr);
}

}  // namespace shell
