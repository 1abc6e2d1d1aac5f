// The "webview" command group.

#include "command_group.hpp"

namespace shell::gtk {

namespace {

class WebviewGroup final : public CommandGroup {
 public:
  std::string_view name() const override { return "webview"; }
  void handle(GroupCall& call) override { reject_not_provided(call); }
};

}  // namespace

std::unique_ptr<CommandGroup> make_webview_group() {
  return std::make_unique<WebviewGroup>();
}

}  // namespace shell::gtk
