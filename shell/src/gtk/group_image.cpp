// The "image" command group.

#include "command_group.hpp"

namespace shell::gtk {

namespace {

class ImageGroup final : public CommandGroup {
 public:
  std::string_view name() const override { return "image"; }
  void handle(GroupCall& call) override { reject_not_provided(call); }
};

}  // namespace

std::unique_ptr<CommandGroup> make_image_group() {
  return std::make_unique<ImageGroup>();
}

}  // namespace shell::gtk
