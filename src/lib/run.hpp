#pragma once
// The program's start-up routine.

namespace velloran {

// Main thread, once, from main. Assembles the application, builds the
// application context on a thread of its own, builds the application and
// hands the thread to the event loop. Never returns: the loop ends the
// process, and so does every failure (status 101).
[[noreturn]] void run();

}  // namespace velloran
