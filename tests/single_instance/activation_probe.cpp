// The real shell with the guard and the program's activation callback, but
// with windows chosen by the test instead of the main window set-up:
//
//   ACTIVATION_WINDOWS=hidden  a window "main" that is never shown
//   ACTIVATION_WINDOWS=other   one shown window "other", none labelled "main"
//   ACTIVATION_WINDOWS=none    no window at all
//
// Prints "ready" once the windows exist. Windows load a built-in page only.
// Each line "mark" on standard input shows a window titled "Marker" from the
// main loop: once the test sees it, the loop has carried out what it was
// asked before.

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "context/app_context.hpp"
#include "context/shell_context.hpp"
#include "shell/app.hpp"
#include "shell/main_thread.hpp"
#include "shell/panic.hpp"
#include "shell/single_instance.hpp"
#include "utils/activation.hpp"

namespace {

void say(const std::string& text) {
  const std::string line = text + "\n";
  if (::write(STDOUT_FILENO, line.data(), line.size()) < 0) std::_Exit(3);
}

shell::Result<void> make_window(const shell::ShellHandle& app, const std::string& label,
                                const std::string& title, bool visible) {
  shell::WindowSettings s;
  s.label = label;
  s.title = title;
  s.url = "index.html";
  s.url_kind = shell::WindowUrlKind::AppPath;
  s.visible = visible;
  auto builder = shell::window_builder_from_settings(app, s);
  if (!builder) return builder.error();
  auto window = shell::build_window(std::move(builder).value());
  if (!window) return window.error();
  return shell::success();
}

shell::Result<void> make_windows(const shell::ShellHandle& app) {
  const char* which = std::getenv("ACTIVATION_WINDOWS");
  const std::string scenario = which ? which : "";
  if (scenario == "hidden" || scenario == "other") {
    const bool hidden = scenario == "hidden";
    if (auto r = make_window(app, hidden ? "main" : "other", hidden ? "Hidden" : "Other", !hidden);
        !r)
      return r;
  }
  std::thread([app] {
    int n = 0;
    for (std::string line; std::getline(std::cin, line);) {
      if (line != "mark") continue;
      shell::post_to_main([app, label = "marker" + std::to_string(n++)] {
        if (auto r = make_window(app, label, "Marker", true); !r)
          say("marker: " + r.error().message);
      });
    }
  }).detach();
  say("ready");
  return shell::success();
}

}  // namespace

int main() {
  shell::set_panic_thread_name("main");
  try {
    auto builder = shell::new_app_builder();
    shell::register_plugin(*builder,
                           shell::make_single_instance_guard(velloran::on_second_instance));
    shell::install_setup_hook(*builder, make_windows);
    auto app = shell::build_app(std::move(builder),
                                velloran::make_shell_context(velloran::build_app_context()));
    if (!app) {
      say("build failed: " + app.error().message);
      return 1;
    }
    shell::run_main_loop(std::move(app).value());
  } catch (const shell::Panic& p) {
    shell::die_of_panic(p);
  }
}
