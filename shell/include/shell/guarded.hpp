#pragma once
// Exceptions stop at C boundaries: every callback body from GLib, GIO or a
// worker runs inside guarded().

#include <exception>
#include <utility>

namespace shell {

// Any thread. Writes "<where>: <what>" to standard error.
void log_error(const char* where, const char* what) noexcept;

template <class F>
void guarded(const char* where, F&& f) noexcept {
  try {
    std::forward<F>(f)();
  } catch (const std::exception& e) {
    log_error(where, e.what());
  } catch (...) {
    log_error(where, "unknown exception");
  }
}

}  // namespace shell
