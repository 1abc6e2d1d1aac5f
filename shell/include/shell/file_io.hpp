#pragma once
// Plain file calls as the shell and the application make them. Display-free;
// any thread.

#include <sys/types.h>

namespace shell {

// open(2), repeated while a signal interrupts it (EINTR): opening a pipe or
// a device may wait. Gives the descriptor, or -1 with errno set.
int open_retrying(const char* path, int flags, mode_t mode);

}  // namespace shell
