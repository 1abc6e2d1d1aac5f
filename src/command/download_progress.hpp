#pragma once
// The payload of the download_progress event, and how often one download
// sends it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <asio/steady_timer.hpp>

#include "shell/command.hpp"
#include "shell/result.hpp"

namespace velloran {

struct DownloadProgress {
  std::string fileId;        // the page's label for the download, copied unchanged
  std::uint64_t downloaded;  // body bytes written so far, the reported chunk included
  std::uint64_t total;       // declared body length, 0 when the response declares none
};

// Any thread. Compact JSON: {"fileId":…,"downloaded":…,"total":…}, strings
// escaped exactly as RFC 8259 requires and no further.
std::string write_download_progress(const DownloadProgress& progress);

// The least time between two events of one download.
inline constexpr std::chrono::milliseconds k_progress_interval{250};

// Sends one download's progress events, a few a second at most however fast
// the chunks come: the first chunk's at once, then the latest count once
// `interval` has passed since the last event (by a timer when no chunk comes
// then), and before the download ends the count not yet sent. Counts only
// grow from one event to the next. Thread-safe.
class ProgressReporter : public std::enable_shared_from_this<ProgressReporter> {
 public:
  static std::shared_ptr<ProgressReporter> make(std::shared_ptr<shell::EventEmitter> events,
                                                std::string file_id, std::uint64_t total,
                                                std::chrono::milliseconds interval);

  // After each chunk written, with the bytes written so far. Gives the
  // failure of an emission: this one's, or an earlier one's by the timer.
  shell::Result<void> advance(std::uint64_t downloaded);

  // Before the answer: sends the count not yet sent; nothing is sent after.
  // Gives the failure of an emission, if any failed.
  shell::Result<void> finish();

 private:
  ProgressReporter(std::shared_ptr<shell::EventEmitter> events, std::string file_id,
                   std::uint64_t total, std::chrono::milliseconds interval);
  // With m_mutex held: the latest count now, or by the timer once the
  // interval since the last event has passed.
  void send_or_wait();
  void send_latest();  // with m_mutex held
  void on_timer();

  std::mutex m_mutex;
  asio::steady_timer m_timer;
  std::shared_ptr<shell::EventEmitter> m_events;
  std::string m_file_id;
  const std::uint64_t m_total;
  const std::chrono::milliseconds m_interval;
  std::uint64_t m_latest = 0;
  std::uint64_t m_sent = 0;
  std::chrono::steady_clock::time_point m_sent_at;
  bool m_timer_armed = false;
  bool m_finished = false;
  std::optional<shell::Error> m_failure;
};

namespace cmds {
// download_file with a chosen least time between progress events.
void download_file_task(shell::CommandCall call, std::chrono::milliseconds progress_interval);
}  // namespace cmds

}  // namespace velloran
