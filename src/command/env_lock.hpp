#pragma once
// The process environment's lock. Everything that reads the environment
// (a variable lookup, the start of a child process) holds it shared; a change
// of the environment would hold it exclusively.

#include <shared_mutex>

namespace velloran {

// Any thread. The one process-wide lock; never destroyed.
std::shared_mutex& env_lock();

}  // namespace velloran
