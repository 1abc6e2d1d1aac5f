#pragma once
// Builds command calls whose answers land in a recorder that tests can wait on.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/command.hpp"
#include "support/patience.hpp"

namespace process_tests {

struct Answer {
  bool ok = false;
  nlohmann::json value;  // the resolved value, or the rejection text as a string
  int count = 0;         // answers seen for this call; must stay 1
};

class CallRecorder : public shell::ReplySink {
 public:
  void settle(std::uint64_t id, bool ok, std::string json) override {
    std::lock_guard lock(m_mutex);
    auto& a = m_answers[id];
    a.ok = ok;
    a.value = nlohmann::json::parse(json);
    ++a.count;
    m_changed.notify_all();
  }

  // A call to `name` with `args`, answered into this recorder under `id`.
  shell::CommandCall call(std::uint64_t id, nlohmann::json args, std::string name = "run_command") {
    shell::CommandCall c;
    c.name = std::move(name);
    c.args = std::move(args);
    c.caller.window_label = "main";
    c.reply = shell::Reply(m_self.lock(), id);
    return c;
  }

  // Waits (bounded, stretched by the patience factor) until the call `id`
  // is answered.
  std::optional<Answer> wait(std::uint64_t id,
                             std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(m_mutex);
    if (!m_changed.wait_for(lock, testing_support::patient(limit),
                            [&] { return m_answers.count(id) != 0; })) {
      return std::nullopt;
    }
    return m_answers[id];
  }

  bool answered(std::uint64_t id) {
    std::lock_guard lock(m_mutex);
    return m_answers.count(id) != 0;
  }

  static std::shared_ptr<CallRecorder> make() {
    auto r = std::make_shared<CallRecorder>();
    r->m_self = r;
    return r;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::map<std::uint64_t, Answer> m_answers;
  std::weak_ptr<CallRecorder> m_self;
};

}  // namespace process_tests
