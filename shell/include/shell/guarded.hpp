#pragma once
// Exceptions stop at C boundaries: every callback body from GLib, GIO or a
// worker runs inside guarded(), the one guard of the program.

#include <exception>
#include <utility>

#include "shell/panic.hpp"

namespace shell {

// Any thread. Writes "<where>: <what>" to standard error.
void log_error(const char* where, const char* what) noexcept;

// Any thread. Runs `f` now. A Panic goes as panic.hpp says: on the main
// thread the process ends with status 101; on another thread it is reported
// and the thread serves on. Anything else thrown is logged under `where`.
template <class F>
void guarded(const char* where, F&& f) noexcept {
  try {
    std::forward<F>(f)();
  } catch (const Panic& p) {
    end_of_panic(p);
  } catch (const std::exception& e) {
    log_error(where, e.what());
  } catch (...) {
    log_error(where, "unknown exception");
  }
}

}  // namespace shell
