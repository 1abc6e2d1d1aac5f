// The "menu" command group.

#include "command_group.hpp"

namespace shell::gtk {

namespace {

class MenuGroup final : public CommandGroup {
 public:
  std::string_view name() const override { return "menu"; }
  void handle(GroupCall& call) override { reject_not_provided(call); }
};

}  // namespace

std::unique_ptr<CommandGroup> make_menu_group() {
  return std::make_unique<MenuGroup>();
}

}  // namespace shell::gtk
