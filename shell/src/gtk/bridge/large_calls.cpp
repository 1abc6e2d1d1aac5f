#include "bridge/large_calls.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "shell/guarded.hpp"

namespace shell::gtk {

namespace {

// One thread: large calls are read one at a time, so no more than one tree
// is being built beside the loop, and in the order they came.
class Reader {
 public:
  static Reader& get() {
    static auto* reader = new Reader();  // leaked: its thread may run at exit
    return *reader;
  }

  // False, keeping nothing, when the thread cannot be started.
  bool start(std::function<void()>& job) {
    std::lock_guard lock(m_mutex);
    if (!m_started) {
      try {
        std::thread([this] { work(); }).detach();
      } catch (const std::system_error&) {
        return false;
      }
      m_started = true;
    }
    m_jobs.push_back(std::move(job));
    m_wake.notify_one();
    return true;
  }

 private:
  void work() {
    std::unique_lock lock(m_mutex);
    for (;;) {
      m_wake.wait(lock, [this] { return !m_jobs.empty(); });
      auto job = std::move(m_jobs.front());
      m_jobs.pop_front();
      lock.unlock();
      guarded("large call reader", job);
      job = nullptr;
      lock.lock();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<std::function<void()>> m_jobs;
  bool m_started = false;
};

}  // namespace

void read_beside_the_loop(std::function<void()> job) {
  if (!Reader::get().start(job)) guarded("large call reader", job);
}

}  // namespace shell::gtk
