#include "shell/guarded.hpp"

#include <cstdio>

namespace shell {

void log_error(const char* where, const char* what) noexcept {
  std::fprintf(stderr, "%s: %s\n", where, what);
}

}  // namespace shell
