#include "lib/dispatch.hpp"

#include "command/cmds/commands.hpp"
#include "lib/site.hpp"

namespace velloran {
namespace {

shell::UrlOrigin parse_site_origin() {
  auto url = shell::parse_url("https://" + configured_site_host() + "/");
  // A site that does not parse has an opaque origin, which admits nobody.
  return url ? url->origin() : shell::UrlOrigin{};
}

}  // namespace

const shell::UrlOrigin& configured_site_origin() {
  static const shell::UrlOrigin origin = parse_site_origin();
  return origin;
}

bool dispatch_command(shell::CommandCall& call) {
  return dispatch_native_call(call, cmds::native_commands(), configured_site_origin());
}

}  // namespace velloran
