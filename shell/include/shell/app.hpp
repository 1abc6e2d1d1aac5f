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

#include <nlohmann/json.hpp>

#include "shell/command.hpp"
#include "shell/context.hpp"
#include "shell/result.hpp"
#include "shell/window.hpp"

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
// Any thread. Creates `dir` and each missing parent with mode 0700; an
// existing folder is left as it is. Fails when a component is not a folder
// or cannot be made.
Result<void> create_private_directories(const std::filesystem::path& dir);

// A window with its web view in preparation. Main thread.
class WindowBuilder {
 public:
  WindowBuilder(ShellHandle app, WindowSettings settings)
      : m_app(std::move(app)), m_settings(std::move(settings)) {}
  const ShellHandle& app() const { return m_app; }
  const WindowSettings& settings() const { return m_settings; }
  // Page scripts for the top frame, at document start, after the shell's own.
  const std::vector<std::string>& page_scripts() const { return m_scripts; }
  void add_script(std::string script) { m_scripts.push_back(std::move(script)); }

 private:
  ShellHandle m_app;
  WindowSettings m_settings;
  std::vector<std::string> m_scripts;
};

// Main thread. Fails when `parent` names no open window.
Result<WindowBuilder> window_builder_from_settings(const ShellHandle& app,
                                                   const WindowSettings& settings);
// Main thread. Appends a top-frame, document-start page script.
WindowBuilder& add_page_script(WindowBuilder& builder, std::string script);
// Main thread. Creates the window and its web view (which starts loading at
// once) and registers them under the label. Fails when the data folder cannot
// be created or the label is taken. The shell owns the window; the result is
// a shared handle.
Result<ShellWindow> build_window(WindowBuilder builder);

// A plug-in: set up once during build_app, then told of loop events in
// list order. Every method runs on the main thread.
class Plugin {
 public:
  virtual ~Plugin() = default;
  // The plug-in's settings, looked up by its name in the application's
  // plug-in settings before its set-up (null when it has none).
  const nlohmann::json& settings() const { return m_settings; }
  void give_settings(nlohmann::json settings) { m_settings = std::move(settings); }
  virtual std::string_view name() const = 0;
  virtual Result<void> setup(const ShellHandle& app) = 0;
  virtual void on_ready(const ShellHandle&) {}
  virtual void on_window_event(const ShellHandle&, const ShellWindow&, const ShellWindowEvent&) {}
  // A menu item was activated (posted through the loop).
  virtual void on_menu_event(const ShellHandle&, const std::string& /*menu_item_id*/) {}
  // The last window is gone; setting `prevent` keeps the loop running.
  virtual void on_exit_requested(const ShellHandle&, bool& /*prevent*/) {}
  virtual void on_exit(const ShellHandle&) {}  // the final exit event

 private:
  nlohmann::json m_settings;
};

// The application's own menu, as its factory makes it; the shell gives it an
// id when the application is built. Windows show it (an empty bar) until a
// page sets an application-wide menu of its own in the menu group's layer.
struct Menu {
  std::string id;
};
using MenuFactory = Result<Menu> (*)(const ShellHandle& app);
using SetupHook = Result<void> (*)(const ShellHandle& app);

// The builder's slots, as run() fills them. Main thread.
class AppBuilder {
 public:
  AppBuilder();
  MenuFactory menu_factory = nullptr;
  std::vector<std::unique_ptr<Plugin>> plugins;  // at most one of a name, in order
  CommandDispatcher dispatcher;                  // default: handles nothing
  SetupHook setup_hook;                          // default: does nothing
};

// The built application, until run_main_loop takes it.
class App {
 public:
  std::shared_ptr<AppState> state;
  SetupHook setup_hook = nullptr;  // taken by the ready notification
  std::optional<Menu> menu;
  bool loop_taken = false;
};

// Main thread, in this order of use.
std::unique_ptr<AppBuilder> new_app_builder();
void install_menu_factory(AppBuilder& builder, MenuFactory factory);
void register_plugin(AppBuilder& builder, std::unique_ptr<Plugin> plugin);
void install_command_dispatcher(AppBuilder& builder, CommandDispatcher dispatcher);
void install_setup_hook(AppBuilder& builder, SetupHook hook);
Result<std::unique_ptr<App>> build_app(std::unique_ptr<AppBuilder> builder, ShellContext context);
[[noreturn]] void run_main_loop(std::unique_ptr<App> app);

}  // namespace shell
