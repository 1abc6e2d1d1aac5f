#include "command/env_lock.hpp"

namespace velloran {

std::shared_mutex& env_lock() {
  // Leaked on purpose: workers may still read the environment during exit.
  static auto* lock = new std::shared_mutex;
  return *lock;
}

}  // namespace velloran
