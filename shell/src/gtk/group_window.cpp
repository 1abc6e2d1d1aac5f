// The "window" command group.

#include "command_group.hpp"

namespace shell::gtk {

namespace {

class WindowGroup final : public CommandGroup {
 public:
  std::string_view name() const override { return "window"; }
  void handle(GroupCall& call) override { reject_not_provided(call); }
};

}  // namespace

std::unique_ptr<CommandGroup> make_window_group() {
  return std::make_unique<WindowGroup>();
}

}  // namespace shell::gtk
