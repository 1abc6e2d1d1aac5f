#include "recorders.hpp"

#include "command/cmds/commands.hpp"
#include "command/download_progress.hpp"
#include "shell/task_runtime.hpp"
#include "support/patience.hpp"
#include "support/poll.hpp"

namespace dltest {

Outcome run_download(nlohmann::json args, const CallOptions& options) {
  auto timeline = options.timeline ? options.timeline : std::make_shared<Timeline>();
  shell::CommandCall call;
  call.name = "download_file";
  call.args = std::move(args);
  call.caller = shell::Caller{"main", "main", shell::CallOrigin::Local, "velloran://localhost/"};
  auto sink = std::make_shared<RecordingSink>(timeline);
  auto emitter =
      std::make_shared<RecordingEmitter>(timeline, options.fail_emit_at, options.emit_failure);
  // Held by the call alone: once both are gone, nothing can answer or emit.
  const std::weak_ptr<RecordingSink> sink_held = sink;
  const std::weak_ptr<RecordingEmitter> emitter_held = emitter;
  call.reply = shell::Reply(std::move(sink), 1);
  call.events = std::move(emitter);
  auto shared = std::make_shared<shell::CommandCall>(std::move(call));
  const auto interval = options.progress_interval.value_or(velloran::k_progress_interval);
  shell::start_task(
      [shared, interval] { velloran::cmds::download_file_task(std::move(*shared), interval); });

  Outcome out;
  std::unique_lock lock(timeline->mutex);
  timeline->changed.wait_for(lock, testing_support::patient(options.timeout),
                             [&] { return timeline->answers > 0; });
  lock.unlock();
  // A second answer or a late event would come before the task lets go of
  // the call.
  testing_support::eventually([&] { return sink_held.expired() && emitter_held.expired(); },
                              options.timeout);
  lock.lock();
  out.answered = timeline->answers > 0;
  out.answers = timeline->answers;
  out.ok = timeline->answer_ok.value_or(false);
  out.json = timeline->answer_json;
  if (out.answered && !out.ok) out.error = nlohmann::json::parse(out.json).get<std::string>();
  out.payloads = timeline->payloads;
  out.names = timeline->names;
  out.events_at_answer = timeline->events_at_answer;
  return out;
}

bool wait_for_downloaded(Timeline& timeline, std::uint64_t downloaded, std::chrono::seconds limit) {
  std::unique_lock lock(timeline.mutex);
  return timeline.changed.wait_for(lock, testing_support::patient(limit), [&] {
    for (const auto& p : timeline.payloads) {
      if (nlohmann::json::parse(p)["downloaded"] == downloaded) return true;
    }
    return false;
  });
}

Outcome run_download(const std::string& url, const std::string& save_path,
                     const std::string& file_id, const CallOptions& options) {
  return run_download(nlohmann::json{{"url", url}, {"savePath", save_path}, {"fileId", file_id}},
                      options);
}

}  // namespace dltest
