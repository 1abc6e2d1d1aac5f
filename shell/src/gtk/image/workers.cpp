// The image workers, on which image files are read and images decoded.

#include "image/image.hpp"
#include "shell/worker_threads.hpp"

namespace shell::gtk {

bool run_on_image_worker(std::function<void()> job) {
  // Two: a second image need not wait for a large one, and decoding never
  // takes every core. Leaked: its threads may run at exit.
  static auto* workers = new WorkerThreads("image worker", 2);
  return workers->start(std::move(job));
}

}  // namespace shell::gtk
