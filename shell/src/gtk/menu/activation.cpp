#include "menu/activation.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "shell/guarded.hpp"
#include "shell/main_thread.hpp"

namespace shell {

namespace {

std::mutex g_menu_mutex;
std::weak_ptr<AppState> g_menu_app;
std::once_flag g_menu_handler_once;
std::atomic<std::uint64_t> g_next_menu_id{1};

}  // namespace

std::string new_menu_id() {
  return "menu-" + std::to_string(g_next_menu_id.fetch_add(1));
}

void install_menu_activation_handler(AppState& app) {
  std::call_once(g_menu_handler_once, [&] {
    std::lock_guard lock(g_menu_mutex);
    g_menu_app = app.weak_from_this();
  });
}

void menu_activated(std::string menu_item_id) {
  std::weak_ptr<AppState> target;
  {
    std::lock_guard lock(g_menu_mutex);
    target = g_menu_app;
  }
  post_to_main([target, id = std::move(menu_item_id)] {
    auto app = target.lock();
    if (!app || app->loop_ended.load()) return;
    ShellHandle handle = app->handle();
    for (auto& plugin : app->plugins)
      guarded("plug-in menu event", [&] { plugin->on_menu_event(handle, id); });
  });
}

}  // namespace shell
