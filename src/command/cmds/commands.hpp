#pragma once
// The six native commands as the dispatcher calls them.

#include <cstdint>
#include <string>

#include "shell/command.hpp"
#include "shell/result.hpp"

namespace velloran::cmds {

// Task bodies: run on a task-runtime worker, take their own arguments and
// answer the call themselves.
void open_url_task(shell::CommandCall call);
void run_command_task(shell::CommandCall call);
void download_file_task(shell::CommandCall call);

// In-place commands: main thread, a few short system calls each.
shell::Result<std::string> get_exe_dir();
shell::Result<std::string> get_env_var(const std::string& name);
shell::Result<std::uint16_t> find_port();

}  // namespace velloran::cmds
