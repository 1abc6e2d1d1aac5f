// The "app" command group.

#include "command_group.hpp"

namespace shell::gtk {

namespace {

class AppGroup final : public CommandGroup {
 public:
  std::string_view name() const override { return "app"; }
  void handle(GroupCall& call) override { reject_not_provided(call); }
};

}  // namespace

std::unique_ptr<CommandGroup> make_app_group() {
  return std::make_unique<AppGroup>();
}

}  // namespace shell::gtk
