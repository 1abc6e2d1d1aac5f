#pragma once
// The context build takes every parse as given: a failed parse ends the build
// with one panic, reported by whoever runs the build.

#include <string>
#include <utility>

#include "shell/panic.hpp"
#include "shell/result.hpp"

namespace velloran {

inline constexpr const char* k_context_panic_location = "src/lib:49:14";

template <class T>
T unwrap(shell::Result<T>&& result) {
  if (!result.ok()) {
    shell::panic(k_context_panic_location,
                 "called `Result::unwrap()` on an `Err` value: " + result.error().message);
  }
  return std::move(result).value();
}

}  // namespace velloran
