// The channel group: page script collects data that native code sent it
// over a channel. Page script reaches it without the access table, so it
// hands a web view only what was sent to that web view.

#include "app/app_state.hpp"
#include "groups/command_group.hpp"

namespace shell::gtk {

namespace {

class ChannelGroup final : public CommandGroup {
 public:
  std::string_view name() const override { return channel_group_name; }

  void handle(GroupCall& call) override {
    if (call.command != "fetch") {
      reject_not_provided(call);
      return;
    }
    const auto id = arg_u64(call, "id");
    if (!id) return;
    auto queue = std::atomic_load(&call.app.channels);
    auto data = queue ? queue->take(call.webview_id, *id) : std::nullopt;
    if (!data) {
      call.reject("no data waiting on channel " + std::to_string(*id));
      return;
    }
    call.resolve(*data);
  }
};

}  // namespace

std::unique_ptr<CommandGroup> make_channel_group() {
  return std::make_unique<ChannelGroup>();
}

}  // namespace shell::gtk
