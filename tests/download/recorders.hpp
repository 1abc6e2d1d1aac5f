#pragma once
// Recording stand-ins for the shell's reply sink and event emitter, and a
// helper that runs one download_file call to its answer.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/command.hpp"

namespace dltest {

// Events and the answer in the order they happened.
struct Timeline {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> payloads;  // download_progress payloads
  std::vector<std::string> names;     // event names, same order
  std::optional<bool> answer_ok;      // set once answered
  std::string answer_json;
  int answers = 0;
  std::size_t events_at_answer = 0;
};

class RecordingSink final : public shell::ReplySink {
 public:
  explicit RecordingSink(std::shared_ptr<Timeline> t) : m_t(std::move(t)) {}
  void settle(std::uint64_t, bool ok, std::string json) override {
    std::lock_guard lock(m_t->mutex);
    ++m_t->answers;
    m_t->answer_ok = ok;
    m_t->answer_json = std::move(json);
    m_t->events_at_answer = m_t->payloads.size();
    m_t->changed.notify_all();
  }

 private:
  std::shared_ptr<Timeline> m_t;
};

class RecordingEmitter final : public shell::EventEmitter {
 public:
  // Emission number `fail_at` (1-based) fails with `failure`; 0 never fails.
  RecordingEmitter(std::shared_ptr<Timeline> t, int fail_at = 0, std::string failure = {})
      : m_t(std::move(t)), m_fail_at(fail_at), m_failure(std::move(failure)) {}
  shell::Result<void> emit(const std::string& event, std::string payload) override {
    std::lock_guard lock(m_t->mutex);
    m_t->names.push_back(event);
    m_t->payloads.push_back(std::move(payload));
    m_t->changed.notify_all();
    if (m_fail_at != 0 && static_cast<int>(m_t->payloads.size()) == m_fail_at)
      return shell::make_error(m_failure);
    return shell::success();
  }

 private:
  std::shared_ptr<Timeline> m_t;
  int m_fail_at;
  std::string m_failure;
};

struct Outcome {
  bool answered = false;
  bool ok = false;
  std::string json;   // the answer as sent (serialised)
  std::string error;  // the rejection text, when rejected
  std::vector<std::string> payloads;
  std::vector<std::string> names;
  std::size_t events_at_answer = 0;
  int answers = 0;
};

struct CallOptions {
  int fail_emit_at = 0;
  std::string emit_failure;
  std::chrono::seconds timeout{20};
  // Where events and the answer are recorded; a timeline of its own if none.
  std::shared_ptr<Timeline> timeline;
  // The least time between two progress events; the command's own if none.
  std::optional<std::chrono::milliseconds> progress_interval;
};

// Waits (bounded) until an event reports `downloaded` bytes.
bool wait_for_downloaded(Timeline& timeline, std::uint64_t downloaded,
                         std::chrono::seconds limit = std::chrono::seconds(30));

// Starts download_file as the dispatcher does (a task on the runtime) and
// waits for its answer.
Outcome run_download(nlohmann::json args, const CallOptions& options = {});
Outcome run_download(const std::string& url, const std::string& save_path,
                     const std::string& file_id = "id", const CallOptions& options = {});

}  // namespace dltest
