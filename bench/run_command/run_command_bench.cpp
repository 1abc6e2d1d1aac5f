// Latency of run_command for `true`, against starting `sh -c true` directly.
// Goal: run_command stays within 1.1x of the direct start. Compare the two
// with --benchmark_enable_random_interleaving=true --benchmark_repetitions=N
// on a quiet machine: both are mostly process start-up. A command starts as a
// task on the task runtime and answers from there, so the direct start run
// the same way, with a plain blocking wait on the worker, is the least any
// such command can take.

#include <spawn.h>
#include <sys/wait.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <benchmark/benchmark.h>

#include "command/cmds/commands.hpp"
#include "command/process.hpp"
#include "shell/command.hpp"
#include "shell/task_runtime.hpp"

extern char** environ;

namespace {

class WaitingSink : public shell::ReplySink {
 public:
  void settle(std::uint64_t, bool ok, std::string) override {
    std::lock_guard lock(m_mutex);
    m_done = true;
    m_ok = ok;
    m_cv.notify_one();
  }
  bool wait() {
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [&] { return m_done; });
    m_done = false;
    return m_ok;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_done = false;
  bool m_ok = false;
};

void BM_RunCommandTrue(benchmark::State& state) {
  auto sink = std::make_shared<WaitingSink>();
  for (auto _ : state) {
    auto call = std::make_shared<shell::CommandCall>();
    call->name = "run_command";
    call->args = nlohmann::json{{"command", "true"}};
    call->reply = shell::Reply(sink, 1);
    shell::start_task([call] { velloran::cmds::run_command_task(std::move(*call)); });
    if (!sink->wait()) state.SkipWithError("run_command failed");
  }
}
BENCHMARK(BM_RunCommandTrue)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same, started on the calling thread: the difference to the above is
// the hand-over to the task runtime.
void BM_RunCommandTrueInline(benchmark::State& state) {
  auto sink = std::make_shared<WaitingSink>();
  for (auto _ : state) {
    shell::CommandCall call;
    call.name = "run_command";
    call.args = nlohmann::json{{"command", "true"}};
    call.reply = shell::Reply(sink, 1);
    velloran::cmds::run_command_task(std::move(call));
    if (!sink->wait()) state.SkipWithError("run_command failed");
  }
}
BENCHMARK(BM_RunCommandTrueInline)->UseRealTime()->Unit(benchmark::kMicrosecond);

// run_command's own start (pipes, options) with a plain wait: the
// difference to the direct start is what the start costs, the rest of
// run_command's figure is the watch and the hand-overs between threads.
void BM_StartProcessOnly(benchmark::State& state) {
  for (auto _ : state) {
    velloran::ChildSetup setup;
    setup.program = "sh";
    setup.args = {"-c", "true"};
    setup.out = velloran::Stdio::Pipe;
    setup.err = velloran::Stdio::Pipe;
    auto started = velloran::start_process(setup);
    if (!started) {
      state.SkipWithError("spawn failed");
      break;
    }
    int status;
    waitpid(started->pid, &status, 0);
  }
}
BENCHMARK(BM_StartProcessOnly)->UseRealTime()->Unit(benchmark::kMicrosecond);

// `sh -c true` started and waited for; false when it could not start.
bool spawn_sh_true() {
  char sh[] = "sh", c[] = "-c", t[] = "true";
  char* argv[] = {sh, c, t, nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, "sh", nullptr, nullptr, argv, environ) != 0) return false;
  int status;
  waitpid(pid, &status, 0);
  return true;
}

void BM_SpawnShDirect(benchmark::State& state) {
  for (auto _ : state) {
    if (!spawn_sh_true()) {
      state.SkipWithError("spawn failed");
      break;
    }
  }
}
BENCHMARK(BM_SpawnShDirect)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The direct start as a task: the hand-over to a worker and back to the
// caller, with nothing of run_command's own.
void BM_SpawnShOnTaskRuntime(benchmark::State& state) {
  auto sink = std::make_shared<WaitingSink>();
  for (auto _ : state) {
    shell::start_task([sink] { sink->settle(1, spawn_sh_true(), {}); });
    if (!sink->wait()) {
      state.SkipWithError("spawn failed");
      break;
    }
  }
}
BENCHMARK(BM_SpawnShOnTaskRuntime)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
