#pragma once
// A few threads of their own beside the main loop and the task runtime, for
// work that must not wait behind commands nor take every core. They live as
// long as the process.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace shell {

class WorkerThreads {
 public:
  // `name` reports a panic of a job; at most `most` threads run jobs, so
  // one thread runs them one at a time, in the order given.
  WorkerThreads(const char* name, unsigned most) : m_name(name), m_most(most) {}

  // Any thread. Runs `job` on a worker; false, leaving `job` as it was, when
  // no worker can be started.
  bool start(std::function<void()>&& job);

 private:
  void work();

  const char* m_name;
  unsigned m_most;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<std::function<void()>> m_jobs;
  unsigned m_threads = 0;
  unsigned m_idle = 0;
};

}  // namespace shell
