#include "recorders.hpp"

#include <thread>

#include "command/cmds/commands.hpp"
#include "shell/task_runtime.hpp"

namespace dltest {

Outcome run_download(nlohmann::json args, const CallOptions& options) {
  auto timeline = std::make_shared<Timeline>();
  shell::CommandCall call;
  call.name = "download_file";
  call.args = std::move(args);
  call.caller = shell::Caller{"main", "main", shell::CallOrigin::Local, "velloran://localhost/"};
  call.reply = shell::Reply(std::make_shared<RecordingSink>(timeline), 1);
  call.events =
      std::make_shared<RecordingEmitter>(timeline, options.fail_emit_at, options.emit_failure);
  auto shared = std::make_shared<shell::CommandCall>(std::move(call));
  shell::start_task([shared] { velloran::cmds::download_file_task(std::move(*shared)); });

  Outcome out;
  std::unique_lock lock(timeline->mutex);
  timeline->changed.wait_for(lock, options.timeout, [&] { return timeline->answers > 0; });
  lock.unlock();
  // A second answer would come right after the first; give it a moment.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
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

Outcome run_download(const std::string& url, const std::string& save_path,
                     const std::string& file_id, const CallOptions& options) {
  return run_download(nlohmann::json{{"url", url}, {"savePath", save_path}, {"fileId", file_id}},
                      options);
}

}  // namespace dltest
