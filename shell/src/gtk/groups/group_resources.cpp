// The "resources" command group: page script releases what it holds by id.

#include <limits>

#include "app/app_state.hpp"
#include "groups/command_group.hpp"

namespace shell::gtk {

namespace {

class ResourcesGroup final : public CommandGroup {
 public:
  std::string_view name() const override { return "resources"; }

  void handle(GroupCall& call) override {
    static const GroupCommand<ResourcesGroup> k_commands[] = {
        {"close", [](ResourcesGroup&, GroupCall& c) { close(c); }},
    };
    answer_from(k_commands, *this, call);
  }

 private:
  static void close(GroupCall& call) {
    const auto rid = arg_u64(call, "rid");
    if (!rid) return;
    if (*rid > std::numeric_limits<ResourceId>::max()) {
      reject_arg(call, "rid", "resource id out of range");
      return;
    }
    auto closed = call.app.resources.close(call.webview_id, static_cast<ResourceId>(*rid));
    if (!closed) {
      call.reject(closed.error().message);
      return;
    }
    call.resolve(nullptr);
  }
};

}  // namespace

std::unique_ptr<CommandGroup> make_resources_group() {
  return std::make_unique<ResourcesGroup>();
}

}  // namespace shell::gtk
