#pragma once
// Waiting on the shared task runtime: for what it started to end, and for
// every timer due by some moment to have run, so a test can tell that a
// delayed job did not run without a fixed sleep.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <asio/steady_timer.hpp>

#include "shell/task_runtime.hpp"
#include "support/patience.hpp"

namespace testing_support {

// Returns once every handler the runtime had begun before the call has
// ended: a task of ours holds each of its workers at the same moment. False
// when the workers were not all held in time.
inline bool task_runtime_quiet() {
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    unsigned held = 0;
    bool release = false;
  };
  auto gate = std::make_shared<Gate>();
  // As many as the runtime has workers.
  const unsigned workers = std::max(2u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < workers; ++i) {
    shell::start_task([gate] {
      std::unique_lock lock(gate->mutex);
      ++gate->held;
      gate->changed.notify_all();
      gate->changed.wait(lock, [&] { return gate->release; });
    });
  }
  std::unique_lock lock(gate->mutex);
  const bool all = gate->changed.wait_for(lock, patient(std::chrono::seconds(20)),
                                          [&] { return gate->held == workers; });
  gate->release = true;
  gate->changed.notify_all();
  return all;
}

// Returns once the handler of every timer of the runtime due by `when` has
// run to its end, and so has any timer such a handler set again for no
// later than `when`: a timer of ours due just after it has fired, and the
// runtime is quiet. False on a deadline passed.
inline bool task_runtime_settled(std::chrono::steady_clock::time_point when) {
  struct Fired {
    std::mutex mutex;
    std::condition_variable changed;
    bool fired = false;
  };
  auto fired = std::make_shared<Fired>();
  auto probe = std::make_shared<asio::steady_timer>(shell::get_task_runtime());
  // Strictly later: timers due at the same moment fire in no set order.
  probe->expires_at(when + std::chrono::milliseconds(1));
  probe->async_wait([probe, fired](const asio::error_code&) {
    std::lock_guard lock(fired->mutex);
    fired->fired = true;
    fired->changed.notify_all();
  });
  {
    std::unique_lock lock(fired->mutex);
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(
                           when - std::chrono::steady_clock::now()) +
                       patient(std::chrono::seconds(20));
    if (!fired->changed.wait_for(lock, limit, [&] { return fired->fired; })) return false;
  }
  return task_runtime_quiet();
}

}  // namespace testing_support
