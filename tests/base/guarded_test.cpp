// The one callback guard: what it does with a Panic depends on the thread,
// anything else thrown is logged and the caller goes on.

#include "shell/guarded.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "shell/panic.hpp"
#include "shell/task_runtime.hpp"
#include "support/poll.hpp"

namespace {

TEST(GuardedDeathTest, APanicOnTheMainThreadReportsAndEndsTheProcessWith101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(shell::guarded("main job", [] { shell::panic("here.cpp:7:3", "it broke"); }),
              testing::ExitedWithCode(101), "thread 'main' panicked at here.cpp:7:3:\nit broke\n");
}

TEST(Guarded, AnExceptionIsLoggedUnderItsPlaceAndTheCallerGoesOn) {
  testing::internal::CaptureStderr();
  shell::guarded("first job", [] { throw std::runtime_error("no"); });
  shell::guarded("second job", [] { throw 5; });
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "first job: no\nsecond job: unknown exception\n");
}

TEST(Guarded, APanicOnAnotherThreadIsReportedAndTheThreadGoesOn) {
  testing::internal::CaptureStderr();
  bool went_on = false;
  std::thread worker([&] {
    shell::set_panic_thread_name("worker");
    shell::guarded("worker job", [] { shell::panic("there.cpp:9:1", "it broke too"); });
    went_on = true;
  });
  worker.join();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "thread 'worker' panicked at there.cpp:9:1:\nit broke too\n");
  EXPECT_TRUE(went_on);
}

// A panic in a task ends that task only: the runtime's workers serve the tasks
// queued behind it, so no call waits on a worker that is gone.
TEST(Guarded, TasksAfterPanickingOnesStillRun) {
  const unsigned panicking = 2 * std::max(2u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < panicking; ++i)
    shell::start_task([] { shell::panic("task.cpp:1:1", "task broke"); });
  std::atomic<bool> ran{false};
  shell::start_task([&] { ran = true; });
  EXPECT_TRUE(testing_support::eventually([&] { return ran.load(); }, std::chrono::seconds(60)));
}

}  // namespace
