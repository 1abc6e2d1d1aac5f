// The image workers, on which image files are read and images decoded.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "image/image.hpp"
#include "shell/guarded.hpp"

namespace shell::gtk {

namespace {

// A few threads beside the main loop for reading and decoding images. They
// live as long as the process.
class ImageWorkers {
 public:
  static ImageWorkers& get() {
    static auto* workers = new ImageWorkers();  // leaked: its threads may run at exit
    return *workers;
  }

  // Any thread. Runs `job` on a worker, or gives false (and drops the job)
  // when no worker can be started.
  bool start(std::function<void()> job) {
    std::lock_guard lock(m_mutex);
    if (m_idle == 0 && m_threads < k_threads) {
      try {
        std::thread([this] { work(); }).detach();
        ++m_threads;
      } catch (const std::system_error&) {
        if (m_threads == 0) return false;  // the others take it when free
      }
    }
    m_jobs.push_back(std::move(job));
    m_wake.notify_one();
    return true;
  }

 private:
  // Two: a second image need not wait for a large one, and decoding never
  // takes every core.
  static constexpr unsigned k_threads = 2;

  void work() {
    std::unique_lock lock(m_mutex);
    for (;;) {
      ++m_idle;
      m_wake.wait(lock, [this] { return !m_jobs.empty(); });
      --m_idle;
      auto job = std::move(m_jobs.front());
      m_jobs.pop_front();
      lock.unlock();
      guarded("image worker", job);
      job = nullptr;
      lock.lock();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<std::function<void()>> m_jobs;
  unsigned m_threads = 0;
  unsigned m_idle = 0;
};

}  // namespace

bool run_on_image_worker(std::function<void()> job) {
  return ImageWorkers::get().start(std::move(job));
}

}  // namespace shell::gtk
