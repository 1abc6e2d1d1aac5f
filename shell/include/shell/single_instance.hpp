#pragma once
// One running copy per desktop session. The first copy owns a well-known name
// on the session bus and serves one method there; a later launch calls that
// method with its arguments and working directory and ends with status 0
// before any window exists. Without a usable session bus the program simply
// runs unguarded. GIO stays behind this header.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"

namespace shell {

// The activation callback. Runs on the guard's bus thread, one call at a time;
// it must not wait for the main thread (post window work instead). It owns
// `argv` and `cwd`, both valid UTF-8.
using ActivationCallback =
    std::function<void(const ShellHandle& app, std::vector<std::string> argv, std::string cwd)>;

inline constexpr std::string_view kSingleInstanceInterface = "org.SingleInstance.DBus";
inline constexpr std::string_view kSingleInstanceMethod = "ExecuteCallback";

// Where the guard lives on the bus, formed from the application identifier
// ('.' and '-' become '_').
struct SingleInstanceNames {
  std::string bus_name;     // "org.<id>.SingleInstance"
  std::string object_path;  // "/org/<id>/SingleInstance"
};

// Any thread. No validation: the bus decides whether the names are usable.
SingleInstanceNames single_instance_names(std::string_view identifier);

// Any thread. DBUS_SESSION_BUS_ADDRESS when set, else
// "unix:path=$XDG_RUNTIME_DIR/bus" (or /run/user/<euid>/bus). Never starts a bus.
std::string session_bus_address();

// Seams of the guard. The defaults serve the program; tests replace them.
struct SingleInstanceOptions {
  // The application identifier. The one-argument make_single_instance_guard
  // uses app_identifier(app); without one the guard stays off.
  std::function<std::string(const ShellHandle&)> identifier;
  // A later launch's arguments, program name first; default: this process's
  // command line.
  std::function<std::vector<std::string>()> arguments;
  // Ends a later launch; default: flush stdio and end the process at once.
  // Should it return, set-up returns success.
  std::function<void(int status)> exit;
  // How long a later launch waits for the running copy's answer; it exits
  // with status 0 either way.
  std::chrono::milliseconds call_timeout{3000};
};

// Main thread. The "single-instance" plug-in carrying `callback`; making it
// contacts no bus. Its set-up blocks until the bus has answered, and its exit
// hook gives the name back. The caller owns the result.
std::unique_ptr<Plugin> make_single_instance_guard(ActivationCallback callback);
std::unique_ptr<Plugin> make_single_instance_guard(ActivationCallback callback,
                                                   SingleInstanceOptions options);

}  // namespace shell
