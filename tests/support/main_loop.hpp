#pragma once
// Waiting in tests on the default main context, so that what the loop runs
// (web views, posted jobs, timers) can make `done` true.

#include <glib.h>

#include <chrono>

#include "support/patience.hpp"

namespace testing_support {

// Iterates the default main context until `done` holds or `end` passes.
template <class Done>
bool loop_until_time(Done&& done, std::chrono::steady_clock::time_point end) {
  // Wakes the blocking iteration now and then to look at the clock.
  const guint tick = g_timeout_add(
      5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = true;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) {
      ok = false;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(tick);
  return ok;
}

// Iterates the default main context until `done` holds or `timeout`
// (stretched by the patience factor) passes.
template <class Done>
bool loop_until(Done&& done, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  return loop_until_time(done, deadline_in(timeout));
}

// Lets the main loop run for `span` as it is: for what only needs a few
// turns of the loop (a widget's idle work), never to wait for something to
// happen or to show that it did not.
inline void spin_for(std::chrono::milliseconds span) {
  loop_until_time([] { return false; }, std::chrono::steady_clock::now() + span);
}

}  // namespace testing_support
