// The channel group: page script collects data that native code sent it
// over a channel.

#include "command_group.hpp"

namespace shell::gtk {

namespace {

class ChannelGroup final : public CommandGroup {
 public:
  std::string_view name() const override { return channel_group_name; }
  void handle(GroupCall& call) override { reject_not_provided(call); }
};

}  // namespace

std::unique_ptr<CommandGroup> make_channel_group() {
  return std::make_unique<ChannelGroup>();
}

}  // namespace shell::gtk
