// The application builder, the application build and the event loop.

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#include <glib-unix.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

#include "app_state.hpp"
#include "bridge.hpp"
#include "command_group.hpp"
#include "context_access.hpp"
#include "loop.hpp"
#include "raw_input.hpp"
#include "shell/main_thread.hpp"
#include "shell/panic.hpp"
#include "shell/staged_file.hpp"
#include "shell/user_dirs.hpp"
#include "window_impl.hpp"

namespace shell {

// ---- shared state ---------------------------------------------------------

AppState::AppState() = default;
AppState::~AppState() = default;

void AppState::add_window(std::shared_ptr<WindowImpl> window) {
  std::lock_guard lock(m_windows_mutex);
  m_windows[window->label] = std::move(window);
}

void AppState::remove_window(const std::string& label) {
  std::lock_guard lock(m_windows_mutex);
  m_windows.erase(label);
}

std::shared_ptr<WindowImpl> AppState::find_window(const std::string& label) const {
  std::lock_guard lock(m_windows_mutex);
  auto it = m_windows.find(label);
  return it == m_windows.end() ? nullptr : it->second;
}

std::unordered_map<std::string, std::shared_ptr<WindowImpl>> AppState::windows() const {
  std::lock_guard lock(m_windows_mutex);
  return m_windows;
}

std::shared_ptr<WindowImpl> AppState::window_of(WebKitWebView* view) const {
  GtkWidget* top = view ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
  if (top == nullptr || !GTK_IS_WINDOW(top)) return nullptr;
  std::lock_guard lock(m_windows_mutex);
  for (const auto& [label, w] : m_windows)
    if (w->window == GTK_WINDOW(top)) return w;
  return nullptr;
}

// ---- handle queries -------------------------------------------------------

std::optional<ShellWindow> find_window(const ShellHandle& app, std::string_view label) {
  auto w = app.state().find_window(std::string(label));
  if (!w) return std::nullopt;
  return ShellWindow(std::move(w));
}

std::unordered_map<std::string, ShellWindow> list_windows(const ShellHandle& app) {
  std::unordered_map<std::string, ShellWindow> out;
  for (auto& [label, w] : app.state().windows()) out.emplace(label, ShellWindow(w));
  return out;
}

std::shared_ptr<EventEmitter> app_events(const ShellHandle& app) {
  return std::atomic_load(&app.state().events);
}

const std::string& app_identifier(const ShellHandle& app) {
  return app.state().identifier;
}

Result<std::filesystem::path> app_data_dir(const ShellHandle& app) {
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else if (auto home = home_dir()) {
    base = *home / ".local" / "share";
  } else {
    return make_error("no home directory found");
  }
  return base / app_identifier(app);
}

Result<void> create_private_directories(const std::filesystem::path& dir) {
  if (dir.empty()) return make_error("empty path");
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    struct stat st {};
    if (::stat(partial.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return make_error(partial.string() + " is not a directory");
      continue;
    }
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
      return make_error(partial.string() + ": " + std::strerror(errno));
  }
  return success();
}

// ---- builder --------------------------------------------------------------

namespace {

std::string here(int line) {
  return "shell/src/gtk/app.cpp:" + std::to_string(line) + ":5";
}

bool unhandled_dispatcher(CommandCall&) {
  return false;
}

Result<void> empty_setup_hook(const ShellHandle&) {
  return success();
}

}  // namespace

AppBuilder::AppBuilder() : dispatcher(unhandled_dispatcher), setup_hook(empty_setup_hook) {}

std::unique_ptr<AppBuilder> new_app_builder() {
  return std::make_unique<AppBuilder>();
}

void install_menu_factory(AppBuilder& builder, MenuFactory factory) {
  builder.menu_factory = factory;
}

void register_plugin(AppBuilder& builder, std::unique_ptr<Plugin> plugin) {
  std::erase_if(builder.plugins, [&](const auto& p) { return p->name() == plugin->name(); });
  builder.plugins.push_back(std::move(plugin));
}

void install_command_dispatcher(AppBuilder& builder, CommandDispatcher dispatcher) {
  builder.dispatcher = dispatcher ? dispatcher : unhandled_dispatcher;
}

void install_setup_hook(AppBuilder& builder, SetupHook hook) {
  builder.setup_hook = hook ? hook : empty_setup_hook;
}

// ---- the application and its loop ----------------------------------------

namespace {

// Main thread only: the loop's own queue and exit decision.
struct LoopState {
  std::deque<std::function<void()>> queue;
  bool exit_decided = false;
  int status = 0;
};
LoopState g_loop;

void on_activate(GApplication*, gpointer data) {
  auto* app = static_cast<App*>(data);
  g_loop.queue.push_back([app] {
    // Ready: the context's page files, the start-up hook, then the plug-ins.
    ShellHandle handle = app->state->handle();
    if (app->state->context) context_prepare_assets(*app->state->context, handle);
    SetupHook hook = std::exchange(app->setup_hook, nullptr);
    if (hook) {
      auto result = hook(handle);
      if (!result) panic(here(__LINE__), "Failed to setup app: " + result.error().message);
    }
    for (auto& plugin : app->state->plugins) plugin->on_ready(handle);
  });
}

std::string debug_form(const GError* error) {
  if (!error) return "Error { message: \"unknown\" }";
  return std::string("Error { domain: ") + g_quark_to_string(error->domain) +
         ", code: " + std::to_string(error->code) + ", message: \"" + error->message + "\" }";
}

AppState::EnvRecord read_env_record() {
  AppState::EnvRecord env;
  // The arguments exactly as the process received them, NUL-separated.
  if (FILE* f = std::fopen("/proc/self/cmdline", "rb")) {
    std::string all;
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, n);
    std::fclose(f);
    std::size_t at = 0;
    while (at < all.size()) {
      const auto end = all.find('\0', at);
      env.args.push_back(all.substr(at, end == std::string::npos ? std::string::npos : end - at));
      if (end == std::string::npos) break;
      at = end + 1;
    }
  }
  if (const char* v = std::getenv("APPIMAGE")) env.appimage = v;
  if (const char* v = std::getenv("APPDIR")) env.appdir = v;
  return env;
}

}  // namespace

void loop_deliver_window_event(AppState& app, const ShellWindow& window,
                               const ShellWindowEvent& event) {
  ShellHandle handle = app.handle();
  for (auto& plugin : app.plugins)
    guarded("plug-in window event", [&] { plugin->on_window_event(handle, window, event); });
}

namespace {

// Asks the plug-ins whether to exit; unless one prevents it, the loop ends.
void request_exit(AppState& app) {
  ShellHandle handle = app.handle();
  bool prevent = false;
  for (auto& plugin : app.plugins)
    guarded("plug-in exit request", [&] { plugin->on_exit_requested(handle, prevent); });
  if (prevent) return;
  g_loop.exit_decided = true;
  g_loop.status = 0;
}

// SIGTERM (a session's logout), SIGINT and SIGHUP end the program through
// the normal exit, once: the handler only wakes the loop. A second one ends
// the process at once, as the signal would by default, also when the loop
// is busy and would never see it: why this is not a GLib signal source,
// whose handler also waits for the loop.
constexpr int k_exit_signals[] = {SIGTERM, SIGINT, SIGHUP};
std::atomic<bool> g_exit_signalled{false};
int g_exit_signal_pipe[2] = {-1, -1};
pid_t g_exit_signal_pid = 0;

extern "C" void on_exit_signal(int sig) {
  // A child between fork and exec, or a second signal: the default action.
  if (::getpid() != g_exit_signal_pid || g_exit_signalled.exchange(true)) {
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    return;
  }
  const int saved = errno;
  const char byte = 1;
  if (::write(g_exit_signal_pipe[1], &byte, 1) < 0) {
    // The pipe is only a wake-up; one byte is enough and it cannot be full.
  }
  errno = saved;
}

gboolean on_exit_signal_ready(gint fd, GIOCondition, gpointer data) {
  char buf[16];
  while (::read(fd, buf, sizeof buf) > 0) {
  }
  guarded("exit signal", [&] {
    auto* app = static_cast<AppState*>(data);
    if (!g_loop.exit_decided) request_exit(*app);
  });
  return G_SOURCE_REMOVE;
}

void watch_exit_signals(AppState& app) {
  if (!g_unix_open_pipe(g_exit_signal_pipe, FD_CLOEXEC, nullptr)) return;
  (void)g_unix_set_fd_nonblocking(g_exit_signal_pipe[0], TRUE, nullptr);
  (void)g_unix_set_fd_nonblocking(g_exit_signal_pipe[1], TRUE, nullptr);
  g_exit_signal_pid = ::getpid();
  g_unix_fd_add(g_exit_signal_pipe[0], G_IO_IN, on_exit_signal_ready, &app);
  struct sigaction action {};
  action.sa_handler = on_exit_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int sig : k_exit_signals) sigaddset(&action.sa_mask, sig);
  for (int sig : k_exit_signals) ::sigaction(sig, &action, nullptr);
}

}  // namespace

void loop_window_destroyed(AppState& app) {
  if (!app.windows().empty()) return;
  // The last window is gone: any plug-in may keep the loop running.
  request_exit(app);
}

void when_destroyed(AppState& app, GtkWidget* widget, const char* where,
                    std::function<void(AppState&)> job) {
  struct Pending {
    std::weak_ptr<AppState> app;
    const char* where;
    std::function<void(AppState&)> job;
  };
  g_signal_connect_data(
      widget, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        auto* pending = static_cast<Pending*>(data);
        if (auto app = pending->app.lock()) guarded(pending->where, [&] { pending->job(*app); });
      }),
      new Pending{app.weak_from_this(), where, std::move(job)},
      [](gpointer p, GClosure*) { delete static_cast<Pending*>(p); }, GConnectFlags(0));
}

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

Result<std::unique_ptr<App>> build_app(std::unique_ptr<AppBuilder> builder, ShellContext context) {
  // GTK belongs to the process's initial thread.
  if (getpid() != gettid()) return make_error("the event loop must be created on the main thread");
  auto app = std::make_unique<App>();
  auto state = std::make_shared<AppState>();
  state->identifier = context_identifier(context);
  state->context = std::make_unique<ShellContext>(std::move(context));
  state->dispatcher = builder->dispatcher;
  state->plugins = std::move(builder->plugins);
  state->main_thread = std::this_thread::get_id();
  app->state = state;
  app->setup_hook = builder->setup_hook;
  // Events emitted before the first web view (the store's among them) need
  // an emitter to go through; they reach nobody until a page listens.
  gtk::bridge_install_events(*state);

  // The event loop, on this thread, in the default main context. The
  // application has no id: being unique is the single-instance guard's task.
  GError* error = nullptr;
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* name = gdk_get_display_arg_name();
    if (!name) name = std::getenv("DISPLAY");
    panic(
        here(__LINE__),
        std::string("Failed to initialize gtk backend!: Error { message: \"cannot open display: ") +
            (name ? name : "") + "\" }");
  }
  auto app_id = context_gtk_app_id(*state->context);
  state->gtk_app =
      gtk_application_new(app_id ? app_id->c_str() : nullptr, G_APPLICATION_DEFAULT_FLAGS);
  if (!g_application_register(G_APPLICATION(state->gtk_app), nullptr, &error)) {
    std::string text = debug_form(error);
    g_clear_error(&error);
    panic(here(__LINE__), "Failed to initialize gtk backend!: " + text);
  }
  g_signal_connect(state->gtk_app, "activate", G_CALLBACK(on_activate), app.get());

  GdkDisplay* display = gdk_display_get_default();
  if (!display)
    panic(here(__LINE__), "GdkDisplay not found. This usually means `gkt_init` hasn't called yet.");
  bool supported = false;
#ifdef GDK_WINDOWING_X11
  supported = supported || GDK_IS_X11_DISPLAY(display);
#endif
#ifdef GDK_WINDOWING_WAYLAND
  supported = supported || GDK_IS_WAYLAND_DISPLAY(display);
#endif
  if (!supported)
    panic(here(__LINE__),
          std::string("Unsupported display backend ") + G_OBJECT_TYPE_NAME(display));
#ifdef GDK_WINDOWING_X11
  // The windowing layer's raw-input reader. Nothing acts on what it reads,
  // so a display without XInput 2 or a missing libXi only means no reader.
  if (GDK_IS_X11_DISPLAY(display)) (void)gtk::start_raw_input_thread(gdk_display_get_name(display));
#endif

  // The main thread handles window operations at once; others post.
  state->main_thread = std::this_thread::get_id();

  // Menu activations reach the plug-ins through the loop; one handler for
  // the whole process.
  install_menu_activation_handler(*state);

  // The application-wide menu; windows made without a menu of their own get
  // its (empty) menu bar.
  if (builder->menu_factory) {
    auto menu = builder->menu_factory(state->handle());
    if (!menu) return std::move(menu).take_error();
    auto shared = std::make_shared<Menu>(std::move(*menu));
    if (shared->id.empty()) shared->id = new_menu_id();
    {
      std::lock_guard lock(state->menus_mutex);
      state->menus[shared->id] = shared;
    }
    {
      std::lock_guard lock(state->app_menu_mutex);
      state->app_menu_id = shared->id;
    }
    app->menu = *shared;
  }

  // The built-in groups, each set up as it is registered.
  ShellHandle handle = state->handle();
  std::vector<const Plugin*> set_up;
  auto register_one = [&](std::unique_ptr<gtk::CommandGroup> group) -> Result<void> {
    if (!group) panic(here(__LINE__), "valid plugin");
    group->give_settings(context_plugin_settings(*state->context, group->name()));
    set_up.push_back(group.get());
    return gtk::register_group(*state, std::move(group));
  };
  for (auto& group : gtk::make_builtin_groups()) {
    if (auto r = register_one(std::move(group)); !r) return std::move(r).take_error();
  }

  // The environment record: the arguments as given, APPIMAGE and APPDIR.
  state->env = read_env_record();

  // The asset scheme's file scope, with the path group's resolver.
  {
    auto resolver = std::atomic_load(&state->path_resolver);
    if (!resolver) panic(here(__LINE__), "the path resolver is missing");
    auto scope = FileScope::compile(context_asset_scope(*state->context), *resolver);
    if (!scope) return std::move(scope).take_error();
    std::atomic_store(&state->asset_scope, std::shared_ptr<const FileScope>(
                                               std::make_shared<FileScope>(std::move(*scope))));
  }

  // The channel group, after its (empty) data queue.
  std::atomic_store(&state->channels, std::make_shared<AppState::ChannelQueue>());
  if (auto r = register_one(gtk::make_channel_group()); !r) return std::move(r).take_error();

  // The remaining plug-ins in list order; a later launch ends inside the
  // guard's set-up.
  for (auto& plugin : state->plugins) {
    if (std::find(set_up.begin(), set_up.end(), plugin.get()) != set_up.end()) continue;
    plugin->give_settings(context_plugin_settings(*state->context, plugin->name()));
    auto result = plugin->setup(handle);
    if (!result)
      return make_error("plugin " + std::string(plugin->name()) +
                        " failed to initialize: " + result.error().message);
  }
  return app;
}

void run_main_loop(std::unique_ptr<App> app) {
  AppState& state = *app->state;
  state.main_thread = std::this_thread::get_id();
  if (app->loop_taken) panic(here(__LINE__), "the event loop was already taken");
  app->loop_taken = true;

  GMainContext* main_context = g_main_context_default();
  if (!g_main_context_acquire(main_context)) {
    std::fflush(nullptr);
    std::_Exit(1);
  }
  watch_exit_signals(state);
  g_application_activate(G_APPLICATION(state.gtk_app));

  for (;;) {
    while (!g_loop.queue.empty() && !g_loop.exit_decided) {
      auto job = std::move(g_loop.queue.front());
      g_loop.queue.pop_front();
      guarded("event loop", job);
    }
    if (g_loop.exit_decided) break;
    gtk_main_iteration_do(TRUE);
  }

  // The final exit event, to the plug-ins in list order.
  state.loop_ended = true;
  ShellHandle handle = state.handle();
  for (auto& plugin : state.plugins) guarded("plug-in exit", [&] { plugin->on_exit(handle); });
  // Then the objects page script held: the application's, the windows', the
  // web views'.
  guarded("resource release", [&] { state.resources.release_all(); });
  // Temporaries of work the exit cuts short (downloads under way).
  remove_temporaries_at_exit();
  g_main_context_release(main_context);
  int status = g_loop.status;
  std::fflush(nullptr);
  // Worker threads of the task runtime may still run: end without running
  // static destructors under them.
  std::_Exit(status);
}

}  // namespace shell
