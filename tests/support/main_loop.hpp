#pragma once
// Waiting in tests on the default main context, so that what the loop runs
// (web views, posted jobs, timers) can make `done` true.

#include <glib.h>

#include <chrono>

namespace testing_support {

// Iterates the default main context until `done` holds or `timeout` passes.
template <class Done>
bool loop_until(Done&& done, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Wakes the blocking iteration now and then to look at the clock.
  const guint tick = g_timeout_add(
      5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = true;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ok = false;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(tick);
  return ok;
}

}  // namespace testing_support
