#pragma once
// Posting work to the main thread, which runs the GLib main loop.

#include <functional>

namespace shell {

// Any thread; never waits. `job` runs later on the main loop's thread, inside
// guarded(). The closure is freed even if the loop never runs it.
void post_to_main(std::function<void()> job);

}  // namespace shell
