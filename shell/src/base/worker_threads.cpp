#include "shell/worker_threads.hpp"

#include <system_error>
#include <thread>

#include "shell/guarded.hpp"

namespace shell {

bool WorkerThreads::start(std::function<void()>&& job) {
  std::lock_guard lock(m_mutex);
  if (m_idle == 0 && m_threads < m_most) {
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

void WorkerThreads::work() {
  std::unique_lock lock(m_mutex);
  for (;;) {
    ++m_idle;
    m_wake.wait(lock, [this] { return !m_jobs.empty(); });
    --m_idle;
    auto job = std::move(m_jobs.front());
    m_jobs.pop_front();
    lock.unlock();
    guarded(m_name, job);
    job = nullptr;
    lock.lock();
  }
}

}  // namespace shell
