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
    static const GroupCommand<ChannelGroup> k_commands[] = {
        {"fetch", [](ChannelGroup&, GroupCall& c) { fetch(c); }},
    };
    answer_from(k_commands, *this, call);
  }

 private:
  static void fetch(GroupCall& call) {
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
