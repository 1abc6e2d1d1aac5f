#pragma once
// Calls too large to read on the main loop are read on a thread beside it.

#include <cstddef>
#include <functional>

namespace shell::gtk {

// A call's envelope of at least this many bytes is read beside the main
// loop; the calls its web view sends after it wait for it. A smaller call
// is read on the loop, with no hand-over, in a few milliseconds at most
// whatever it holds (bench/bridge's call_bounds_bench).
inline constexpr std::size_t k_large_call_bytes = 256 << 10;

// Any thread. Runs `job` on the thread that reads large calls, after the
// jobs given before it; right here when that thread cannot be started.
void read_beside_the_loop(std::function<void()> job);

}  // namespace shell::gtk
