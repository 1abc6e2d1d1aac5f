#include "command/cmds/commands.hpp"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "command/arguments.hpp"

namespace velloran::cmds {
namespace {

template <class T>
void answer_with(shell::Reply& reply, shell::Result<T>&& result) {
  if (result) {
    reply.resolve(nlohmann::json(std::move(result).value()));
  } else {
    reply.reject(result.error().message);
  }
}

void answer_get_exe_dir(shell::CommandCall& call) {
  answer_with(call.reply, get_exe_dir());
}

void answer_get_env_var(shell::CommandCall& call) {
  auto name = take_command_argument(call, "get_env_var", "name");
  if (!name) {
    call.reply.reject(name.error().message);
    return;
  }
  answer_with(call.reply, get_env_var(*name));
}

void answer_find_port(shell::CommandCall& call) {
  answer_with(call.reply, find_port());
}

constexpr std::array<NativeCommand, 6> k_commands = {{
    {"open_url", nullptr, open_url_task},
    {"run_command", nullptr, run_command_task},
    {"download_file", nullptr, download_file_task},
    {"get_exe_dir", answer_get_exe_dir, nullptr},
    {"get_env_var", answer_get_env_var, nullptr},
    {"find_port", answer_find_port, nullptr},
}};

}  // namespace

std::span<const NativeCommand> native_commands() {
  return k_commands;
}

}  // namespace velloran::cmds
