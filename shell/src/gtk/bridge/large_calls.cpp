#include "bridge/large_calls.hpp"

#include "shell/guarded.hpp"
#include "shell/worker_threads.hpp"

namespace shell::gtk {

void read_beside_the_loop(std::function<void()> job) {
  // One thread: large calls are read one at a time, so no more than one tree
  // is being built beside the loop, and in the order they came. Leaked: its
  // thread may run at exit.
  static auto* reader = new WorkerThreads("large call reader", 1);
  if (!reader->start(std::move(job))) guarded("large call reader", job);
}

}  // namespace shell::gtk
