#include "web/engine_download.hpp"

#include <sys/statvfs.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "shell/download_name.hpp"
#include "shell/guarded.hpp"
#include "shell/staged_file.hpp"
#include "shell/user_dirs.hpp"

namespace shell {

namespace fs = std::filesystem;

namespace {

// Main thread. Downloads under way: a page starts them without the user, so
// only this many run at once.
std::uint64_t g_running = 0;

// One download. The engine writes into a staging folder of this download's
// own inside the download folder (its partial and temporary files included),
// so it never meets a file of the user's; only the finished file moves out,
// under a name that is free at that moment.
struct EngineDownload {
  std::string uri;
  fs::path folder;        // the download folder
  StagingFolder staging;  // ours, inside it; empty until the destination is decided
  std::string name;
  bool counted = false;  // among g_running
  std::string failure;   // why it ends without a file; empty while all is well
};

std::uint64_t free_bytes(const struct statvfs& fs) {
  return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
}

// Below this the download folder's file system takes no more: a twentieth
// of its size, at most 256 MiB.
std::uint64_t free_space_floor(const struct statvfs& fs) {
  const std::uint64_t size = static_cast<std::uint64_t>(fs.f_blocks) * fs.f_frsize;
  return std::min<std::uint64_t>(k_max_engine_download_floor, size / 20);
}

// Why `folder` takes no more, or none.
std::optional<std::string> below_floor(const fs::path& folder) {
  struct statvfs fs {};
  if (::statvfs(folder.c_str(), &fs) != 0) return std::nullopt;
  const std::uint64_t floor = free_space_floor(fs);
  if (free_bytes(fs) >= floor) return std::nullopt;
  return "stopped: the download folder's file system has less than " + std::to_string(floor) +
         " bytes free";
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* state = static_cast<EngineDownload*>(data);
  guarded("download destination", [&] {
    if (g_running >= k_max_engine_downloads) {
      state->failure = "refused: " + std::to_string(g_running) + " downloads already under way";
      return;
    }
    auto folder = download_folder();
    if (!folder) {
      state->failure = "refused: the desktop names no download folder";
      return;
    }
    if (auto low = below_floor(*folder)) {
      state->failure = std::move(*low);
      return;
    }
    state->name = sanitize_download_name(suggested ? suggested : "");
    // What killed runs left here goes first: the next download may never come.
    remove_stale_staging(*folder);
    state->staging = StagingFolder::create(*folder);
    if (!state->staging) {
      state->failure = std::string("no staging folder in the download folder: ") +
                       std::strerror(state->staging.error());
      return;
    }
    state->folder = *folder;
    state->counted = true;
    ++g_running;
  });
  if (!state->staging) {
    webkit_download_cancel(download);
    return TRUE;
  }
  // The folder is new and ours: nothing there to overwrite.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, (state->staging.path() / state->name).c_str());
  return TRUE;
}

void on_received_data(WebKitDownload* download, guint64, gpointer data) {
  auto* state = static_cast<EngineDownload*>(data);
  guarded("download data", [&] {
    if (!state->staging || !state->failure.empty()) return;
    if (auto low = below_floor(state->staging.path())) {
      state->failure = std::move(*low);
      webkit_download_cancel(download);
    }
  });
}

void on_failed(WebKitDownload*, GError* error, gpointer data) {
  auto* state = static_cast<EngineDownload*>(data);
  if (state->failure.empty())
    state->failure = std::string("failed: ") + (error ? error->message : "unknown error");
}

// Why a download the engine counts as finished is not whole, or none: the
// engine takes a body that its server cut off before the length it
// announced for a complete one.
std::optional<std::string> cut_short(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  if (response == nullptr) return std::nullopt;
  const guint64 announced = webkit_uri_response_get_content_length(response);
  // An encoded body's length is not that of the bytes saved.
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* encoding =
      headers ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
  if (announced == 0 || (encoding != nullptr && g_ascii_strcasecmp(encoding, "identity") != 0))
    return std::nullopt;
  const guint64 received = webkit_download_get_received_data_length(download);
  if (received == announced) return std::nullopt;
  return "cut off: " + std::to_string(received) + " of " + std::to_string(announced) +
         " bytes arrived";
}

void on_finished(WebKitDownload* download, gpointer data) {
  auto* state = static_cast<EngineDownload*>(data);
  guarded("download finished", [&] {
    if (state->staging && state->failure.empty()) {
      // A failed move keeps nothing: the download is lost, no file of the
      // user's is.
      if (auto cut = cut_short(download)) {
        state->failure = std::move(*cut);
      } else if (auto placed = place_download(state->staging.path() / state->name, state->folder,
                                              state->name);
                 !placed) {
        state->failure = "not saved: " + placed.error().message;
      }
    }
    state->staging = StagingFolder();
    if (state->counted) --g_running;
    state->counted = false;
    // Said once the folder holds what it will.
    if (!state->failure.empty())
      log_error("engine download", (state->uri + ": " + state->failure).c_str());
  });
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  guarded("download started", [&] {
    auto* state = new EngineDownload{};
    if (WebKitURIRequest* request = webkit_download_get_request(download)) {
      if (const char* uri = webkit_uri_request_get_uri(request)) state->uri = uri;
    }
    // The state lives as long as the download's handlers.
    g_signal_connect_data(
        download, "decide-destination", G_CALLBACK(on_decide_destination), state,
        [](gpointer p, GClosure*) { delete static_cast<EngineDownload*>(p); }, GConnectFlags(0));
    g_signal_connect(download, "received-data", G_CALLBACK(on_received_data), state);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), state);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), state);
  });
}

}  // namespace

void handle_engine_downloads(WebKitWebContext* ctx) {
  g_signal_connect(ctx, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace shell
