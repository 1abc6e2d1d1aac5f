#pragma once
// Waiting in tests by polling with a deadline, never by a fixed sleep.

#include <chrono>
#include <thread>

#include "support/patience.hpp"

namespace testing_support {

// Polls `pred` every `step` until it holds or `limit` (stretched by the
// patience factor) has passed. It is asked once more at the deadline, so a
// zero limit asks exactly once.
template <class Pred>
bool eventually(Pred&& pred, std::chrono::milliseconds limit = std::chrono::seconds(5),
                std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
  const auto end = deadline_in(limit);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(step);
  }
  return pred();
}

}  // namespace testing_support
