#pragma once
// Unrecoverable failures. panic() throws a Panic; the guard around the
// callback or task it was thrown in (guarded.hpp) catches it and writes the
// report. On the main thread the process then ends with status 101. Another
// thread (a task runtime worker, the bus thread, an image worker) serves on:
// ending it would leave the jobs and calls queued behind it unanswered, and
// the call the panic cut short is rejected as its Reply goes.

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

// Any thread, what the guard does with a Panic: on the main thread
// die_of_panic(), elsewhere report_panic() and return.
void end_of_panic(const Panic& p) noexcept;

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
