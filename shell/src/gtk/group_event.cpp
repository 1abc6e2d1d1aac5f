// The "event" command group: listening to events, removing listeners and
// emitting events.

#include <atomic>

#include "app_state.hpp"
#include "bridge_events.hpp"
#include "command_group.hpp"

namespace shell::gtk {

namespace {

BridgeEvents* events_of(AppState& app) {
  return dynamic_cast<BridgeEvents*>(std::atomic_load(&app.events).get());
}

std::optional<std::uint32_t> listener_id(const nlohmann::json& v) {
  if (!v.is_number_unsigned() && !v.is_number_integer()) return std::nullopt;
  if (v.is_number_integer() && v.get<std::int64_t>() < 0) return std::nullopt;
  const auto n = v.get<std::uint64_t>();
  if (n > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

class EventGroup final : public CommandGroup {
 public:
  std::string_view name() const override { return "event"; }

  void handle(GroupCall& call) override {
    if (call.command == "listen") {
      listen(call, true);
    } else if (call.command == "unlisten") {
      listen(call, false);
    } else {
      reject_not_provided(call);
    }
  }

 private:
  static std::optional<std::string> event_name(GroupCall& call) {
    const auto* args = call.args();
    if (args == nullptr || !args->is_object()) {
      call.reject("invalid args for command " + call.call.name + ": expected an object");
      return std::nullopt;
    }
    const auto event = args->find("event");
    if (event == args->end() || !event->is_string()) {
      reject_arg(call, "event", "expected a string event name");
      return std::nullopt;
    }
    const auto& name = event->get_ref<const std::string&>();
    if (auto checked = check_event_name(name); !checked) {
      call.reject(checked.error().message);
      return std::nullopt;
    }
    return name;
  }

  static void listen(GroupCall& call, bool listen) {
    const auto name = event_name(call);
    if (!name) return;
    const char* id_key = listen ? "handler" : "eventId";
    const auto id_value = arg_value(call, id_key);
    const auto id = listener_id(id_value);
    if (!id) {
      reject_arg(call, id_key, "expected an unsigned 32-bit listener id");
      return;
    }
    auto* events = events_of(call.app);
    if (events == nullptr) {
      call.reject("runtime error: events are not available");
      return;
    }
    if (listen) {
      events->listen(call.webview_id, call.document, *name, *id);
      call.resolve(*id);
    } else {
      events->unlisten(call.webview_id, call.document, *name, *id);
      call.resolve(nullptr);
    }
  }
};

}  // namespace

std::unique_ptr<CommandGroup> make_event_group() {
  return std::make_unique<EventGroup>();
}

}  // namespace shell::gtk
