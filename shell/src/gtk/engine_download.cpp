#include "engine_download.hpp"

#include <filesystem>
#include <string>

#include "loop.hpp"
#include "shell/download_name.hpp"
#include "shell/staged_file.hpp"
#include "shell/user_dirs.hpp"

namespace shell {

namespace fs = std::filesystem;

namespace {

// One download. The engine writes into a folder of this download's own
// inside the download folder (its partial and temporary files included), so
// it never meets a file of the user's; only the finished file moves out,
// under a name that is free at that moment.
struct EngineDownload {
  fs::path folder;        // the download folder
  StagingFolder staging;  // ours, inside it; empty until the destination is decided
  std::string name;
  bool failed = false;
};

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* state = static_cast<EngineDownload*>(data);
  on_loop("download destination", [&] {
    auto folder = download_folder();
    if (!folder) return;
    state->name = sanitize_download_name(suggested ? suggested : "");
    // What killed runs left here goes first: the next download may never come.
    remove_stale_staging(*folder);
    state->staging = StagingFolder::create(*folder);
    state->folder = *folder;
  });
  if (!state->staging) {
    // No download folder, or none we can write in: nothing is saved.
    webkit_download_cancel(download);
    return TRUE;
  }
  // The folder is new and ours: nothing there to overwrite.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, (state->staging.path() / state->name).c_str());
  return TRUE;
}

void on_failed(WebKitDownload*, GError*, gpointer data) {
  static_cast<EngineDownload*>(data)->failed = true;
}

void on_finished(WebKitDownload*, gpointer data) {
  auto* state = static_cast<EngineDownload*>(data);
  if (!state->staging) return;
  on_loop("download finished", [&] {
    // A failed move keeps nothing: the download is lost, no file of the
    // user's is.
    if (!state->failed)
      (void)place_download(state->staging.path() / state->name, state->folder, state->name);
    state->staging = StagingFolder();
  });
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  on_loop("download started", [&] {
    auto* state = new EngineDownload{};
    // The state lives as long as the download's handlers.
    g_signal_connect_data(
        download, "decide-destination", G_CALLBACK(on_decide_destination), state,
        [](gpointer p, GClosure*) { delete static_cast<EngineDownload*>(p); }, GConnectFlags(0));
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), state);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), state);
  });
}

}  // namespace

void handle_engine_downloads(WebKitWebContext* ctx) {
  g_signal_connect(ctx, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace shell
