#include "shell/panic.hpp"

#include <unistd.h>

#include <cstdlib>

namespace shell {

namespace {
thread_local std::string t_thread_name;
}

void panic(std::string location, std::string message) {
  throw Panic(std::move(location), std::move(message));
}

void set_panic_thread_name(std::string name) {
  t_thread_name = std::move(name);
}

void report_panic(const Panic& p) noexcept {
  try {
    std::string name =
        t_thread_name.empty() ? (getpid() == gettid() ? "main" : "<unnamed>") : t_thread_name;
    std::string text = "thread '" + name + "' panicked at " + p.location + ":\n" + p.what() + "\n";
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
      ssize_t n = ::write(STDERR_FILENO, data, left);
      if (n <= 0) break;
      data += n;
      left -= static_cast<size_t>(n);
    }
  } catch (...) {
  }
}

void die_of_panic(const Panic& p) noexcept {
  report_panic(p);
  std::_Exit(101);
}

void end_of_panic(const Panic& p) noexcept {
  // GTK and the loop live on the process's initial thread.
  if (getpid() == gettid()) die_of_panic(p);
  report_panic(p);
}

}  // namespace shell
