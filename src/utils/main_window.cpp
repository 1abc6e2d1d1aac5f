#include "utils/main_window.hpp"

#include "shell/panic.hpp"
#include "shell/store.hpp"
#include "shell/task_runtime.hpp"
#include "utils/page_script.hpp"
#include "utils/window_settings.hpp"
#include "utils/window_state.hpp"

namespace velloran {

// Start-up failures are reported where they happen, under the file's
// reporting name.
void resolve_setup(const shell::ShellHandle& app) {
  auto settings =
      shell::unwrap(parse_window_settings(builtin_window_settings()), "src/utils/init:9:66");
  auto builder =
      shell::unwrap(shell::window_builder_from_settings(app, settings), "src/utils/init:11:10");
  shell::add_page_script(builder, std::string(page_script()));
  auto window = shell::unwrap(shell::build_window(std::move(builder)), "src/utils/init:14:10");
  auto store = shell::unwrap(shell::open_store(app, "app_data.json"), "src/utils/init:17:48");

  restore_window_state(window, *store, settings);

  shell::subscribe_window_events(window, [window, store](const shell::ShellWindowEvent& event) {
    save_window_state(window, *store, event);
  });
  shell::unwrap(shell::make_window_visible(window), "src/utils/init:108:19");
  shell::unwrap(shell::focus_window(window), "src/utils/init:110:24");
}

shell::Result<void> setup_hook(const shell::ShellHandle& app) {
  // The runtime exists from here on; the set-up itself never waits, so it
  // runs on this thread from start to end.
  shell::get_task_runtime();
  resolve_setup(app);
  return shell::success();
}

}  // namespace velloran
