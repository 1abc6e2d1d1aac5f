#include "shell/file_io.hpp"

#include <fcntl.h>

#include <cerrno>

namespace shell {

int open_retrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace shell
