// The "path" command group.

#include "command_group.hpp"

namespace shell::gtk {

namespace {

class PathGroup final : public CommandGroup {
 public:
  std::string_view name() const override { return "path"; }
  void handle(GroupCall& call) override { reject_not_provided(call); }
};

}  // namespace

std::unique_ptr<CommandGroup> make_path_group() {
  return std::make_unique<PathGroup>();
}

}  // namespace shell::gtk
