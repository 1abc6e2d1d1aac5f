#include "lib/dispatch.hpp"

#include <array>

#include "command/cmds/commands.hpp"
#include "lib/site.hpp"

namespace velloran {
namespace {

constexpr std::array<NativeCommand, 6> k_commands = {{
    {"open_url", nullptr, cmds::open_url_task},
    {"run_command", nullptr, cmds::run_command_task},
    {"download_file", nullptr, cmds::download_file_task},
    {"get_exe_dir", answer_get_exe_dir, nullptr},
    {"get_env_var", answer_get_env_var, nullptr},
    {"find_port", answer_find_port, nullptr},
}};

shell::UrlOrigin parse_site_origin() {
  auto url = shell::parse_url("https://" + configured_site_host() + "/");
  // A site that does not parse has an opaque origin, which admits nobody.
  return url ? url->origin() : shell::UrlOrigin{};
}

}  // namespace

std::span<const NativeCommand> native_commands() {
  return k_commands;
}

const shell::UrlOrigin& configured_site_origin() {
  static const shell::UrlOrigin origin = parse_site_origin();
  return origin;
}

bool dispatch_command(shell::CommandCall& call) {
  return dispatch_native_call(call, native_commands(), configured_site_origin());
}

}  // namespace velloran
