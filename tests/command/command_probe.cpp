// Runs one in-place command in a process of its own, so tests can place this
// executable anywhere and change its limits. Prints "ok:<text>" or "err:<text>".
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "command/cmds/commands.hpp"

namespace {

template <class T>
void print(const shell::Result<T>& r) {
  if (r) {
    std::cout << "ok:" << *r << "\n";
  } else {
    std::cout << "err:" << r.error().message << "\n";
  }
  std::cout.flush();
}

int find_port_at_fd_limit() {
  const rlimit lim{16, 16};
  if (setrlimit(RLIMIT_NOFILE, &lim) != 0) return 3;
  std::vector<int> fds;
  for (;;) {
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) break;
    fds.push_back(fd);
  }
  print(velloran::cmds::find_port());
  close(fds.back());
  print(velloran::cmds::find_port());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "exe_dir") {
    print(velloran::cmds::get_exe_dir());
  } else if (mode == "exe_dir_after_line") {
    // The test moves or deletes this executable before it answers.
    std::cout << "ready\n" << std::flush;
    std::string line;
    std::getline(std::cin, line);
    print(velloran::cmds::get_exe_dir());
  } else if (mode == "find_port") {
    print(velloran::cmds::find_port());
  } else if (mode == "find_port_fd_limit") {
    return find_port_at_fd_limit();
  } else {
    return 2;
  }
  return 0;
}
