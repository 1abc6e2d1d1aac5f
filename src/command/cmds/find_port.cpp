#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "command/cmds/commands.hpp"
#include "command/text.hpp"

namespace velloran::cmds {

shell::Result<std::uint16_t> find_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return shell::make_error(os_error_text(errno));

  // Keeps the first error, then closes, so no descriptor outlives a failure.
  const auto fail = [fd]() -> shell::Error {
    const int err = errno;
    ::close(fd);
    return shell::make_error(os_error_text(err));
  };

  const int one = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return fail();

  sockaddr_in addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons(0);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return fail();
  if (::listen(fd, 128) != 0) return fail();

  sockaddr_in bound;
  socklen_t bound_len = sizeof bound;
  std::memset(&bound, 0, sizeof bound);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bound_len) != 0) return fail();
  const std::uint16_t port = ntohs(bound.sin_port);
  ::close(fd);  // its outcome does not change the answer
  return port;
}

}  // namespace velloran::cmds
