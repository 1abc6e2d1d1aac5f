// The "event" command group: listening to events, removing listeners and
// emitting events.

#include <atomic>
#include <functional>

#include "app/app_state.hpp"
#include "bridge/events.hpp"
#include "groups/command_group.hpp"

namespace shell::gtk {

namespace {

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

  // Removes a listener's callback from the page's registry (the page then
  // tells the native side with unlisten).
  std::optional<std::string> page_script(const AppState&) const override {
    static constexpr std::string_view k_template = R"((function () {
  'use strict';
  const registry = window[__REGISTRY__];
  function unregisterListener(event, id) {
    if (!registry) return;
    const listener = registry.get(id);
    if (listener && listener.event === String(event)) registry.delete(id);
  }
  Object.defineProperty(window, '__velloranEvent', {
    value: Object.freeze({ unregisterListener: unregisterListener }),
    writable: false, enumerable: false, configurable: false,
  });
})();
)";
    std::string out(k_template);
    const std::string token = "__REGISTRY__";
    out.replace(out.find(token), token.size(), nlohmann::json(page_listeners_name()).dump());
    return out;
  }

  void handle(GroupCall& call) override {
    static const GroupCommand<EventGroup> k_commands[] = {
        {"listen", [](EventGroup&, GroupCall& c) { listen(c, true); }},
        {"unlisten", [](EventGroup&, GroupCall& c) { listen(c, false); }},
        {"emit", [](EventGroup&, GroupCall& c) { emit(c, false); }},
        {"emit_to", [](EventGroup&, GroupCall& c) { emit(c, true); }},
    };
    answer_from(k_commands, *this, call);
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

  // Who receives an emit_to: a label (any window or web view of it), or
  // {kind, label} with kind "Any", "AnyLabel", "App", "Window", "Webview" or
  // "WebviewWindow". Every web view here sits in the window of its label.
  static std::optional<std::function<bool(const std::string&)>> target_of(GroupCall& call) {
    const auto target = arg_value(call, "target");
    if (target.is_string()) {
      std::string label = target.get<std::string>();
      return [label](const std::string& l) { return l == label; };
    }
    if (target.is_object() && target.contains("kind") && target["kind"].is_string()) {
      const std::string kind = target["kind"].get<std::string>();
      if (kind == "Any" || kind == "App") return [](const std::string&) { return true; };
      if (kind == "AnyLabel" || kind == "Window" || kind == "Webview" || kind == "WebviewWindow") {
        if (target.contains("label") && target["label"].is_string()) {
          std::string label = target["label"].get<std::string>();
          return [label](const std::string& l) { return l == label; };
        }
      }
    }
    reject_arg(call, "target",
               "expected a label, or {kind, label} with kind \"Any\", \"AnyLabel\", \"App\", "
               "\"Window\", \"Webview\" or \"WebviewWindow\"");
    return std::nullopt;
  }

  static void emit(GroupCall& call, bool targeted) {
    std::optional<std::function<bool(const std::string&)>> to;
    if (targeted) {
      to = target_of(call);
      if (!to) return;
    }
    const auto name = event_name(call);
    if (!name) return;
    auto* events = bridge_events_of(call.app);
    if (events == nullptr) {
      call.reject("runtime error: events are not available");
      return;
    }
    // The payload's text as the page sent it: read already, it is handed on
    // as it is, whatever number of web views it goes to.
    const auto payload = arg_text(call, "payload");
    auto sent = events->emit_to(*name, payload.value_or("null"), to ? *to : nullptr);
    if (!sent) {
      call.reject(sent.error().message);
      return;
    }
    call.resolve(nullptr);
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
    auto* events = bridge_events_of(call.app);
    if (events == nullptr) {
      call.reject("runtime error: events are not available");
      return;
    }
    if (listen) {
      if (auto heard = events->listen(call.webview_id, call.document, *name, *id); !heard) {
        call.reject(heard.error().message);
        return;
      }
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
