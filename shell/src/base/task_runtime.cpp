#include "shell/task_runtime.hpp"

#include <algorithm>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>

#include "shell/guarded.hpp"

namespace shell {

namespace {

struct Runtime {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};

  Runtime() {
    unsigned n = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i) {
      // Workers are detached: the runtime lives for the whole process.
      std::thread([this] {
        for (;;) {
          guarded("task runtime", [this] { io.run(); });
          if (io.stopped()) return;
        }
      }).detach();
    }
  }
};

}  // namespace

asio::io_context& get_task_runtime() {
  // Leaked on purpose: detached workers may still run at exit.
  static Runtime* runtime = new Runtime();
  return runtime->io;
}

void start_task(std::function<void()> task) {
  asio::post(get_task_runtime(), [task = std::move(task)] { guarded("task", task); });
}

}  // namespace shell
