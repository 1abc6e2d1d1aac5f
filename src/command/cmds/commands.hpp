#pragma once
// The native commands, one file each in this folder, and the table the
// dispatcher finds them in (commands.cpp).
//
// Adding a command touches this folder only in the code: its file, its
// declaration below and its row in the table. Then its page in
// docs/page-api.md and its name in README.md's list, and any bound it sets a
// page in shell/limits.hpp and the page API's table of bounds.
// The dispatcher admits the caller, runs an in-place command on the main
// thread and a task on a task-runtime worker.

#include <cstdint>
#include <span>
#include <string>

#include "command/dispatch.hpp"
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

// Every native command, by its exact name.
std::span<const NativeCommand> native_commands();

}  // namespace velloran::cmds
