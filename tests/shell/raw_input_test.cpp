// The raw-input reader on the test session's X11 display.

#include <glib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/main_loop.hpp"
#include "window/raw_input.hpp"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using testing_support::loop_until;

TEST(RawInput, OneUnnamedThreadReadsRawEventsAndPostsThemToTheLoop) {
  const char* display = std::getenv("DISPLAY");
  ASSERT_NE(display, nullptr) << "runs inside tools/test-session.sh";
  ASSERT_EQ(shell::gtk::raw_input_thread_id(), 0);
  auto started = shell::gtk::start_raw_input_thread(display);
  ASSERT_TRUE(started.ok()) << started.error().message;
  ASSERT_TRUE(loop_until([] { return shell::gtk::raw_input_thread_id() != 0; }));
  const int tid = shell::gtk::raw_input_thread_id();

  // Its own thread, carrying no name of its own, with libXi opened at run
  // time (the test binary does not link it).
  const std::string task = "/proc/self/task/" + std::to_string(tid);
  ASSERT_TRUE(std::filesystem::exists(task));
  EXPECT_EQ(read_file(task + "/comm"), read_file("/proc/self/comm"));
  EXPECT_NE(read_file("/proc/self/maps").find("libXi.so.6"), std::string::npos);

  // Device motion anywhere on the screen reaches the loop (a relative move,
  // as a device makes it; a warp of the pointer is no raw input).
  const auto before = shell::gtk::raw_input_batches_received();
  int step = 0;
  ASSERT_TRUE(loop_until([&] {
    const std::string move =
        std::string("xdotool mousemove_relative -- ") + (step++ % 2 ? "3" : "-3") + " 0";
    EXPECT_EQ(std::system(move.c_str()), 0);
    g_main_context_iteration(nullptr, FALSE);
    return shell::gtk::raw_input_batches_received() > before;
  }));

  // A second start keeps the one thread.
  ASSERT_TRUE(shell::gtk::start_raw_input_thread(display).ok());
  EXPECT_EQ(shell::gtk::raw_input_thread_id(), tid);
}

}  // namespace
