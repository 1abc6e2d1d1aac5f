// Starts a burst of task-command calls at once in a process of its own, under
// a low descriptor limit, and prints how they were answered as one JSON line:
//
//   burst_probe LIMIT SPARE COUNT NAME ARGS QUICK_ARGS STARTED GATE [cold]
//
// LIMIT becomes the process's descriptor limit. NAME is run_command,
// open_url or download_file; ARGS is the JSON argument object of every call
// of the burst, QUICK_ARGS that of a call which answers at once, made before
// the burst (unless the last argument is "cold") and after it. What the calls start (the children,
// the server) adds a line to the file STARTED and waits for the file GATE, which the probe makes
// once every call has either started or been answered, so the burst holds all it can at the same
// time. With SPARE >= 0 the probe first fills its descriptor table and leaves only SPARE
// descriptors free for the burst.
//
// Output: {"answers": {"ok:<json>" or "err:<text>": count}, "unanswered": n,
// "answered_twice": n, "quick_before": ..., "quick_after": ...,
// "fds_before": n, "fds_after": n, "free_during": n}: the descriptors open
// before the burst and after the quick call that follows it (not after a
// cold start), and how many more the probe could open while the burst held
// what it could.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "command/cmds/commands.hpp"
#include "shell/command.hpp"
#include "shell/task_runtime.hpp"
#include "support/patience.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

class Answers : public shell::ReplySink {
 public:
  void settle(std::uint64_t id, bool ok, std::string text) override {
    std::lock_guard lock(m_mutex);
    auto& texts = m_by_id[id];
    if (ok) {
      texts.push_back("ok:" + text);
    } else {
      texts.push_back("err:" + json::parse(text).get<std::string>());
    }
    m_changed.notify_all();
  }

  std::size_t answered() {
    std::lock_guard lock(m_mutex);
    return m_by_id.size();
  }

  // Waits until `n` calls are answered or the deadline passes.
  bool wait_for(std::size_t n, Clock::time_point deadline) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_until(lock, deadline, [&] { return m_by_id.size() >= n; });
  }

  std::map<std::uint64_t, std::vector<std::string>> all() {
    std::lock_guard lock(m_mutex);
    return m_by_id;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::map<std::uint64_t, std::vector<std::string>> m_by_id;
};

using Task = void (*)(shell::CommandCall);

// Starts the call as the dispatcher does: a detached task on the runtime.
void start(Task task, const std::string& name, const json& args, std::uint64_t id,
           const std::shared_ptr<Answers>& answers) {
  auto call = std::make_shared<shell::CommandCall>();
  call->name = name;
  call->args = args;
  call->caller.window_label = "main";
  call->reply = shell::Reply(answers, id);
  shell::start_task([task, call] { task(std::move(*call)); });
}

// One call that answers at once, run to its answer.
std::string quick(Task task, const std::string& name, const json& args) {
  auto answers = std::make_shared<Answers>();
  start(task, name, args, 1, answers);
  if (!answers->wait_for(1, testing_support::deadline_in(std::chrono::seconds(60))))
    return "unanswered";
  return answers->all()[1].front();
}

std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n - 1;  // the listing's own
}

std::size_t lines_in(const fs::path& file) {
  std::ifstream in(file);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 9 && argc != 10) return 2;
  const bool cold = argc == 10 && std::string(argv[9]) == "cold";
  const rlim_t limit = std::stoul(argv[1]);
  const int spare = std::stoi(argv[2]);
  const std::size_t count = std::stoul(argv[3]);
  const std::string name = argv[4];
  const json args = json::parse(argv[5]);
  const json quick_args = json::parse(argv[6]);
  const fs::path started = argv[7];
  const fs::path gate = argv[8];

  const std::map<std::string, Task> tasks = {{"run_command", velloran::cmds::run_command_task},
                                             {"open_url", velloran::cmds::open_url_task},
                                             {"download_file", velloran::cmds::download_file_task}};
  const auto found = tasks.find(name);
  if (found == tasks.end()) return 2;
  const Task task = found->second;

  const rlimit lim{limit, limit};
  if (setrlimit(RLIMIT_NOFILE, &lim) != 0) return 3;

  json report;
  if (cold) {
    // The burst's calls are the command's first: what they make on first
    // use (the child watch, the transfer library) is made under the limit.
    shell::get_task_runtime();
  } else {
    // The first call also makes what lasts (the child watch, the transfer
    // library).
    report["quick_before"] = quick(task, name, quick_args);
  }
  report["fds_before"] = open_descriptors();

  std::vector<int> filler;
  if (spare >= 0) {
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
    for (int i = 0; i < spare && !filler.empty(); ++i) {
      close(filler.back());
      filler.pop_back();
    }
  }

  auto answers = std::make_shared<Answers>();
  for (std::size_t i = 0; i < count; ++i) start(task, name, args, 100 + i, answers);

  // Everything that could start holds its descriptors until the gate opens.
  const auto deadline = testing_support::deadline_in(std::chrono::seconds(120));
  while (Clock::now() < deadline && lines_in(started) + answers->answered() < count)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // What the rest of the program could still open while the burst holds.
  std::vector<int> probe;
  for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) probe.push_back(fd);
  report["free_during"] = probe.size();
  for (int fd : probe) close(fd);
  for (int fd : filler) close(fd);
  filler.clear();
  std::ofstream(gate).put('\n');
  answers->wait_for(count, deadline + testing_support::patient(std::chrono::seconds(120)));

  report["quick_after"] = quick(task, name, quick_args);
  // A call answered with an error may still be letting go of its child.
  // After a cold start what the first call made stays open, so only a warm
  // start has a count to come back to.
  if (!cold) {
    const std::size_t before = report["fds_before"];
    const auto settle_deadline = testing_support::deadline_in(std::chrono::seconds(60));
    while (Clock::now() < settle_deadline && open_descriptors() > before)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    report["fds_after"] = open_descriptors();
  }

  json counts = json::object();
  std::size_t twice = 0;
  const auto all = answers->all();
  for (const auto& [id, texts] : all) {
    counts[texts.front()] = counts.value(texts.front(), 0) + 1;
    if (texts.size() > 1) ++twice;
  }
  report["answers"] = counts;
  report["unanswered"] = count - all.size();
  report["answered_twice"] = twice;
  std::cout << report.dump() << "\n" << std::flush;
  return 0;
}
