// The executable's entry point.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "lib/run.hpp"
#include "shell/panic.hpp"

namespace {

// A standard stream closed at launch is opened on /dev/null, so that a later
// open cannot take its number.
void reopen_closed_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = open("/dev/null", O_RDWR);
    if (opened == -1) std::abort();
    if (opened != fd) {
      if (dup2(opened, fd) == -1) std::abort();
      close(opened);
    }
  }
}

}  // namespace

int main() {
  // A write to a closed pipe or socket fails instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  reopen_closed_standard_streams();
  shell::set_panic_thread_name("main");
  try {
    velloran::run();
  } catch (const shell::Panic& p) {
    shell::die_of_panic(p);
  }
}
