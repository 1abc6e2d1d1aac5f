// The "resources" command group.

#include "command_group.hpp"

namespace shell::gtk {

namespace {

class ResourcesGroup final : public CommandGroup {
 public:
  std::string_view name() const override { return "resources"; }
  void handle(GroupCall& call) override { reject_not_provided(call); }
};

}  // namespace

std::unique_ptr<CommandGroup> make_resources_group() {
  return std::make_unique<ResourcesGroup>();
}

}  // namespace shell::gtk
