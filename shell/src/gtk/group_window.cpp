// The "window" command group.

#include "command_group.hpp"
#include "window_drag.hpp"

namespace shell::gtk {

namespace {

class WindowGroup final : public CommandGroup {
 public:
  std::string_view name() const override { return "window"; }
  std::optional<std::string> page_script(const AppState&) const override {
    return drag_region_script();
  }

  void handle(GroupCall& call) override {
    if (call.command == "start_dragging") {
      start_window_drag(call);
    } else if (call.command == "internal_toggle_maximize") {
      toggle_window_maximize(call);
    } else {
      reject_not_provided(call);
    }
  }
};

}  // namespace

std::unique_ptr<CommandGroup> make_window_group() {
  return std::make_unique<WindowGroup>();
}

}  // namespace shell::gtk
