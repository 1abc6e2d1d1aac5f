#include "command/download_progress.hpp"

#include <charconv>
#include <string_view>
#include <utility>

#include "shell/guarded.hpp"
#include "shell/json_text.hpp"
#include "shell/task_runtime.hpp"

namespace velloran {

namespace {

void append_number(std::string& out, std::uint64_t n) {
  char digits[20];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
  (void)ec;  // 20 digits always suffice for 64 bits
  out.append(digits, end);
}

}  // namespace

std::string write_download_progress(const DownloadProgress& progress) {
  std::string out;
  out.reserve(progress.fileId.size() + 64);
  out += "{\"fileId\":\"";
  shell::append_json_string_body(out, progress.fileId);
  out += "\",\"downloaded\":";
  append_number(out, progress.downloaded);
  out += ",\"total\":";
  append_number(out, progress.total);
  out.push_back('}');
  return out;
}

std::shared_ptr<ProgressReporter> ProgressReporter::make(
    std::shared_ptr<shell::EventEmitter> events, std::string file_id, std::uint64_t total,
    std::chrono::milliseconds interval) {
  return std::shared_ptr<ProgressReporter>(
      new ProgressReporter(std::move(events), std::move(file_id), total, interval));
}

ProgressReporter::ProgressReporter(std::shared_ptr<shell::EventEmitter> events, std::string file_id,
                                   std::uint64_t total, std::chrono::milliseconds interval)
    : m_timer(shell::get_task_runtime()),
      m_events(std::move(events)),
      m_file_id(std::move(file_id)),
      m_total(total),
      m_interval(interval) {}

shell::Result<void> ProgressReporter::advance(std::uint64_t downloaded) {
  std::lock_guard lock(m_mutex);
  if (m_failure) return *m_failure;
  m_latest = downloaded;
  send_or_wait();
  if (m_failure) return *m_failure;
  return shell::success();
}

shell::Result<void> ProgressReporter::finish() {
  std::lock_guard lock(m_mutex);
  if (!m_failure && m_latest != m_sent) send_latest();
  m_finished = true;
  m_timer.cancel();
  if (m_failure) return *m_failure;
  return shell::success();
}

void ProgressReporter::on_timer() {
  std::lock_guard lock(m_mutex);
  m_timer_armed = false;
  if (m_finished || m_failure || m_latest == m_sent) return;
  send_or_wait();
}

void ProgressReporter::send_or_wait() {
  if (m_sent == 0 || std::chrono::steady_clock::now() - m_sent_at >= m_interval) {
    send_latest();
    return;
  }
  // No chunk may come for a while: the count gets out without one. A timer
  // that went off just as a chunk's event went out waits again here.
  if (m_timer_armed) return;
  m_timer_armed = true;
  m_timer.expires_at(m_sent_at + m_interval);
  m_timer.async_wait([weak = weak_from_this()](const asio::error_code& ec) {
    if (ec) return;
    if (auto self = weak.lock()) shell::guarded("download progress", [&] { self->on_timer(); });
  });
}

void ProgressReporter::send_latest() {
  // Emitting never waits for page script, so holding the lock is short; it
  // keeps the timer's event and a chunk's in order.
  auto sent =
      m_events->emit("download_progress", write_download_progress({m_file_id, m_latest, m_total}));
  if (!sent) {
    m_failure = std::move(sent).take_error();
    return;
  }
  m_sent = m_latest;
  m_sent_at = std::chrono::steady_clock::now();
}

}  // namespace velloran
