#pragma once
// The application builder, plug-ins, the application handle and the event
// loop. GTK stays behind this header.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shell/command.hpp"
#include "shell/result.hpp"
#include "shell/window.hpp"

namespace velloran {
struct AppContext;  // the generated application context (context/)
}

namespace shell {

class AppState;  // lives in shell/src/gtk

// The application handle that start-up, callbacks, plug-ins and commands
// receive. Copies share one application; usable from any thread.
class ShellHandle {
 public:
  explicit ShellHandle(std::shared_ptr<AppState> state) : m_state(std::move(state)) {}
  AppState& state() const { return *m_state; }

 private:
  std::shared_ptr<AppState> m_state;
};

// Any thread. The open window with this label, or none.
std::optional<ShellWindow> find_window(const ShellHandle& app, std::string_view label);
// Any thread. Every open window, keyed by label.
std::unordered_map<std::string, ShellWindow> list_windows(const ShellHandle& app);
// Any thread. Sends an event to every web view with listeners.
std::shared_ptr<EventEmitter> app_events(const ShellHandle& app);
// Any thread. The configured identifier of the application.
const std::string& app_identifier(const ShellHandle& app);
// Any thread. The per-user data folder: XDG_DATA_HOME when absolute, else
// HOME/.local/share, joined with the identifier. Not created here.
Result<std::filesystem::path> app_data_dir(const ShellHandle& app);

// A plug-in: set up once during build_app, then told of loop events in
// list order. Every method runs on the main thread.
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  virtual Result<void> setup(const ShellHandle& app) = 0;
  virtual void on_ready(const ShellHandle&) {}
  virtual void on_window_event(const ShellHandle&, const ShellWindow&, const ShellWindowEvent&) {}
  virtual void on_exit(const ShellHandle&) {}  // the final exit event
};

struct Menu {};  // the application menu; ours carries no items
using MenuFactory = Result<Menu> (*)(const ShellHandle& app);
using SetupHook = Result<void> (*)(const ShellHandle& app);

class AppBuilder;
class App;

// Main thread, in this order of use.
std::unique_ptr<AppBuilder> new_app_builder();
void install_menu_factory(AppBuilder& builder, MenuFactory factory);
void register_plugin(AppBuilder& builder, std::unique_ptr<Plugin> plugin);
void install_command_dispatcher(AppBuilder& builder, CommandDispatcher dispatcher);
void install_setup_hook(AppBuilder& builder, SetupHook hook);
Result<std::unique_ptr<App>> build_app(std::unique_ptr<AppBuilder> builder,
                                       velloran::AppContext context);
[[noreturn]] void run_main_loop(std::unique_ptr<App> app);

}  // namespace shell
