#include "utils/activation.hpp"

#include "shell/panic.hpp"
#include "shell/window.hpp"

namespace velloran {

namespace {

// The report names the bus thread and the place; the program keeps running.
void report(const char* location, std::string message) {
  shell::report_panic(shell::Panic(location, std::move(message)));
}

std::string refused(const char* text, const shell::Error& error) {
  return std::string(text) + ": " + error.message;
}

}  // namespace

void show_window(const shell::ShellHandle& app) {
  if (auto main = shell::find_window(app, "main")) {
    if (auto r = shell::unminimize_window(*main); !r) {
      report("src/utils/init:118:27", refused("Sorry, can't unminimize window", r.error()));
      return;
    }
    if (auto r = shell::focus_window(*main); !r) {
      report("src/utils/init:119:26", refused("Sorry, can't focus window", r.error()));
    }
    return;
  }
  auto windows = shell::list_windows(app);
  if (windows.empty()) {
    report("src/utils/init:124:14", "Sorry, no window found");
    return;
  }
  // Any one will do; the map's order is not defined.
  if (auto r = shell::focus_window(windows.begin()->second); !r) {
    report("src/utils/init:126:14", refused("Can't Bring Window to Focus", r.error()));
  }
}

void on_second_instance(const shell::ShellHandle& app, std::vector<std::string> argv,
                        std::string cwd) {
  // A later launch opens nothing and changes nothing.
  static_cast<void>(argv);
  static_cast<void>(cwd);
  show_window(app);
}

}  // namespace velloran
