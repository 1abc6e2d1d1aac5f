#pragma once
// The shared application state behind every ShellHandle. Private to the shell:
// GTK and WebKit types may appear here.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "groups/resources.hpp"
#include "shell/app.hpp"
#include "shell/command.hpp"
#include "shell/context.hpp"
#include "shell/file_scope.hpp"
#include "shell/user_dirs.hpp"
#include "shell/window.hpp"

namespace shell {

class WindowImpl;

class AppState : public std::enable_shared_from_this<AppState> {
 public:
  AppState();
  ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Any thread. A handle sharing this state.
  ShellHandle handle() { return ShellHandle(shared_from_this()); }

  // Set once by build_app, then read-only for the life of the process.
  std::unique_ptr<ShellContext> context;
  std::string identifier;  // copied out of the context for any-thread readers
  CommandDispatcher dispatcher = nullptr;

  // Main thread only. Loop events reach the plug-ins in this order.
  std::vector<std::unique_ptr<Plugin>> plugins;

  // The event emitter towards page script; set by the bridge, any thread may
  // read it once the loop runs.
  std::shared_ptr<EventEmitter> events;

  // The thread that runs the event loop; window operations from any other
  // thread are posted to it.
  std::thread::id main_thread;
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }
  // Set when the loop has ended: posted requests then fail.
  std::atomic<bool> loop_ended{false};

  // Main thread only.
  GtkApplication* gtk_app = nullptr;
  // One web context per data folder ("" for the engine's default), made on
  // first use and kept for the process.
  std::map<std::string, WebKitWebContext*> web_contexts;

  // Objects page script holds by id, in the application's, the windows' and
  // the web views' tables; released at the final exit event.
  gtk::ResourceRegistry resources;

  // The environment record: the command-line arguments as given, and
  // APPIMAGE and APPDIR (absent when unset). Set once by build_app.
  struct EnvRecord {
    std::vector<std::string> args;
    std::optional<std::string> appimage;
    std::optional<std::string> appdir;
  };
  EnvRecord env;

  // Data native code sent page script over a channel, until the page
  // collects it: keyed by the receiving web view and the channel id.
  class ChannelQueue {
   public:
    void push(std::uint64_t webview_id, std::uint64_t channel, nlohmann::json data) {
      std::lock_guard lock(m_mutex);
      m_data[{webview_id, channel}] = std::move(data);
    }
    std::optional<nlohmann::json> take(std::uint64_t webview_id, std::uint64_t channel) {
      std::lock_guard lock(m_mutex);
      auto it = m_data.find({webview_id, channel});
      if (it == m_data.end()) return std::nullopt;
      auto out = std::move(it->second);
      m_data.erase(it);
      return out;
    }

   private:
    std::mutex m_mutex;
    std::map<std::pair<std::uint64_t, std::uint64_t>, nlohmann::json> m_data;
  };
  std::shared_ptr<ChannelQueue> channels;

  // The file scope of the asset scheme, compiled from the context.
  std::shared_ptr<const FileScope> asset_scope;

  // The per-user path resolver, made available by the "path" group's set-up.
  std::shared_ptr<const PathResolver> path_resolver;

  // Window registry keyed by label; any thread.
  void add_window(std::shared_ptr<WindowImpl> window);
  void remove_window(const std::string& label);
  std::shared_ptr<WindowImpl> find_window(const std::string& label) const;
  std::unordered_map<std::string, std::shared_ptr<WindowImpl>> windows() const;
  // Main thread. The window whose widget tree holds `view`: the window of
  // its own web view, or the one a page-made web view was added to.
  std::shared_ptr<WindowImpl> window_of(WebKitWebView* view) const;

 private:
  mutable std::mutex m_windows_mutex;
  std::unordered_map<std::string, std::shared_ptr<WindowImpl>> m_windows;
};

// Main thread. The WindowImpl of a registered window's GTK window; null for
// any other window and once the window has left the registry.
WindowImpl* window_impl_of(GtkWindow* window);

}  // namespace shell
