// The application build and the loop's exit, each in a child process (a
// process builds one application): the plug-in list, the order of exit
// handling and release, the environment record, and a bad asset pattern.

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/app_state.hpp"
#include "bridge/bridge.hpp"
#include "context/app_context.hpp"
#include "context/shell_context.hpp"
#include "groups/resources.hpp"
#include "shell/app.hpp"
#include "shell/main_thread.hpp"
#include "window/window_impl.hpp"

namespace {

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stderr);
  std::fflush(stderr);
}

// Stands in for the program's two plug-ins, under their names.
class Recorder final : public shell::Plugin {
 public:
  Recorder(std::string name, bool prevent_once)
      : m_name(std::move(name)), m_prevent(prevent_once) {}
  std::string_view name() const override { return m_name; }
  shell::Result<void> setup(const shell::ShellHandle&) override { return shell::success(); }
  void on_exit_requested(const shell::ShellHandle& app, bool& prevent) override;
  void on_exit(const shell::ShellHandle&) override { say("exit: " + m_name); }

 private:
  std::string m_name;
  bool m_prevent;
};

class Recorded final : public shell::gtk::Resource {
 public:
  explicit Recorded(std::string name) : m_name(std::move(name)) {}
  ~Recorded() override { say("release " + m_name); }
  std::string_view kind() const override { return "recorded"; }

 private:
  std::string m_name;
};

// A window labelled `label` on a blank page; destroyed from the loop once
// the current job is done.
void open_and_close(const shell::ShellHandle& app, const std::string& label, bool with_objects) {
  shell::WindowSettings settings;
  settings.label = label;
  settings.url = "about:blank";
  settings.url_kind = shell::WindowUrlKind::Scheme;
  auto builder = shell::window_builder_from_settings(app, settings);
  auto window = shell::build_window(std::move(*builder));
  if (!window) {
    say("no window: " + window.error().message);
    std::_Exit(3);
  }
  auto impl = window->impl().shared_from_this();
  if (with_objects) {
    auto& tables = app.state().resources;
    tables.add_to_webview(shell::gtk::bridge_view_id(impl->webview),
                          std::make_shared<Recorded>("webview"));
    tables.add_to_window(label, std::make_shared<Recorded>("window"));
    tables.add_to_app(std::make_shared<Recorded>("app"));
  }
  shell::post_to_main([impl] {
    if (impl->window) gtk_widget_destroy(GTK_WIDGET(impl->window));
  });
}

void Recorder::on_exit_requested(const shell::ShellHandle& app, bool& prevent) {
  say("exit requested: " + m_name + (m_prevent ? " (prevented)" : ""));
  if (m_prevent) {
    m_prevent = false;
    prevent = true;
    // The loop goes on: a new window comes and goes, and the exit is asked
    // for again.
    open_and_close(app, "again", false);
  }
}

shell::Result<void> hook(const shell::ShellHandle& app) {
  std::string names;
  for (const auto& p : app.state().plugins)
    names += (names.empty() ? "" : ",") + std::string(p->name());
  say("plugins: " + names);
  open_and_close(app, "main", true);
  return shell::success();
}

[[noreturn]] void build_and_run() {
  auto builder = shell::new_app_builder();
  shell::register_plugin(*builder, std::make_unique<Recorder>("store", false));
  shell::register_plugin(*builder, std::make_unique<Recorder>("single-instance", true));
  shell::install_setup_hook(*builder, hook);
  auto app = shell::build_app(std::move(builder),
                              velloran::make_shell_context(velloran::build_app_context()));
  if (!app) {
    say("build failed: " + app.error().message);
    std::_Exit(3);
  }
  shell::run_main_loop(std::move(*app));
}

[[noreturn]] void record_environment() {
  setenv("APPIMAGE", "/apps/Velloran x.AppImage", 1);
  unsetenv("APPDIR");
  auto app = shell::build_app(shell::new_app_builder(),
                              velloran::make_shell_context(velloran::build_app_context()));
  if (!app) std::_Exit(3);
  const auto& env = (*app)->state->env;
  std::string args;
  for (const auto& a : env.args) args += "[" + a + "]";
  say("args " + args);
  say("appimage " + env.appimage.value_or("<none>"));
  say("appdir " + env.appdir.value_or("<none>"));
  std::_Exit(0);
}

[[noreturn]] void build_with_bad_pattern() {
  auto context = velloran::build_app_context();
  context.settings.app.security.asset_scheme.scope =
      velloran::AssetScopePatterns{{"$APPDATA/ok/*", "/srv/[ab"}, {}, false};
  auto app =
      shell::build_app(shell::new_app_builder(), velloran::make_shell_context(std::move(context)));
  if (app) std::_Exit(0);
  say(app.error().message);
  std::_Exit(101);
}

// A web view's table goes with the web view, as its window is destroyed; the
// application's and the windows' tables last until the exit.
TEST(AppBuildDeathTest, PlugInsAreListedAndHandleTheExitInBuildOrderThenTablesAreReleased) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(build_and_run(), ::testing::ExitedWithCode(0),
              "plugins: store,single-instance,path,event,window,webview,app,resources,image,"
              "menu,channel\n"
              "exit requested: store\n"
              "exit requested: single-instance \\(prevented\\)\n"
              "release webview\n"
              "exit requested: store\n"
              "exit requested: single-instance\n"
              "exit: store\n"
              "exit: single-instance\n"
              "release app\n"
              "release window\n$");
}

TEST(AppBuildDeathTest, TheEnvironmentRecordKeepsArgumentsAndTheTwoVariables) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(record_environment(), ::testing::ExitedWithCode(0),
              "args \\[[^]]*shell_app_build_tests\\]\\[--gtest_filter=[^]]*\\]"
              "(\\[[^]]*\\])*\nappimage /apps/Velloran x.AppImage\nappdir <none>\n$");
}

TEST(AppBuildDeathTest, AnAssetPatternThatDoesNotCompileEndsTheBuild) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(build_with_bad_pattern(), ::testing::ExitedWithCode(101),
              "^invalid glob pattern \"/srv/\\[ab\": invalid range pattern\n$");
}

}  // namespace
