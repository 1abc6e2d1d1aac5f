#pragma once
// Unrecoverable failures. panic() throws a Panic; whoever owns the thread
// catches it at the thread's top, writes the report and ends the thread (or,
// on the main thread, the process with status 101).

#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "shell/result.hpp"

namespace shell {

struct Panic : std::runtime_error {
  Panic(std::string location, std::string message)
      : std::runtime_error(message), location(std::move(location)) {}
  std::string location;  // "src/lib:49:14"
};

[[noreturn]] void panic(std::string location, std::string message);

// Any thread. Names the calling thread in panic reports ("main" for the
// main thread, unless set otherwise).
void set_panic_thread_name(std::string name);

// Any thread. Writes "thread '<name>' panicked at <location>:\n<message>\n"
// to standard error; a failed write is ignored.
void report_panic(const Panic& p) noexcept;

// Main thread. Reports and ends the process with status 101.
[[noreturn]] void die_of_panic(const Panic& p) noexcept;

// Takes the value of a result whose failure nothing can recover from: a
// failure panics at `location` with the error's message.
template <class T>
T unwrap(Result<T> result, const char* location) {
  if (!result.ok()) {
    panic(location, "called `Result::unwrap()` on an `Err` value: " + result.error().message);
  }
  if constexpr (!std::is_void_v<T>) return std::move(result).value();
}

}  // namespace shell
