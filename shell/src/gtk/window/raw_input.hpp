#pragma once
// The windowing layer's raw-input thread on an X11 display: libX11 and libXi
// opened at run time, XInput2 raw device events selected on the root window,
// and one thread that blocks on its own X connection and posts what it reads
// to the event loop, where nothing acts on it.

#include <cstdint>
#include <string>

#include "shell/result.hpp"

namespace shell::gtk {

// Main thread, once per process (later calls do nothing and succeed).
// `display_name` is the X display GDK opened. Fails, starting no thread,
// when a library, the display or XInput 2 is missing.
Result<void> start_raw_input_thread(const std::string& display_name);

// Any thread. The kernel id of the raw-input thread, or 0 when none runs.
int raw_input_thread_id();
// Main thread. How many batches of raw events the loop has received.
std::uint64_t raw_input_batches_received();

}  // namespace shell::gtk
