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
  return shell::unwrap(std::move(result), k_context_panic_location);
}

}  // namespace velloran
