#pragma once
// The shared multi-threaded task runtime, created on first use.

#include <functional>

#include <asio/io_context.hpp>

namespace shell {

// Any thread. The runtime lives until the process ends; its workers run the
// io_context, so asynchronous waits (descriptors, timers) hold no worker.
asio::io_context& get_task_runtime();

// Any thread. Runs `task` detached on a worker; nothing waits for it.
void start_task(std::function<void()> task);

}  // namespace shell
