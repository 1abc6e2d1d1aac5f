// Building the application from its builder and context, and running its
// event loop to the exit.

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>

#include "app/app_state.hpp"
#include "app/context_access.hpp"
#include "app/exit_signals.hpp"
#include "app/loop.hpp"
#include "bridge/bridge.hpp"
#include "groups/command_group.hpp"
#include "menu/activation.hpp"
#include "shell/panic.hpp"
#include "shell/staged_file.hpp"
#include "window/raw_input.hpp"

namespace shell {

namespace {

std::string here(int line) {
  return "shell/src/gtk/app/run.cpp:" + std::to_string(line) + ":5";
}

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

bool loop_exit_decided() {
  return g_loop.exit_decided;
}

void loop_request_exit(AppState& app) {
  ShellHandle handle = app.handle();
  bool prevent = false;
  for (auto& plugin : app.plugins)
    guarded("plug-in exit request", [&] { plugin->on_exit_requested(handle, prevent); });
  if (prevent) return;
  g_loop.exit_decided = true;
  g_loop.status = 0;
}

void loop_window_destroyed(AppState& app) {
  if (!app.windows().empty()) return;
  // The last window is gone: any plug-in may keep the loop running.
  loop_request_exit(app);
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
    if (menu->id.empty()) menu->id = new_menu_id();
    app->menu = std::move(*menu);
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
