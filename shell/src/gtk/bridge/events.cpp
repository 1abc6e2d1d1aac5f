#include "bridge/events.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <atomic>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "bridge/bridge.hpp"
#include "shell/json_text.hpp"
#include "shell/main_thread.hpp"
#include "shell/text.hpp"

namespace shell::gtk {
namespace {

bool name_char_allowed(char32_t c) {
  if (c == U'-' || c == U'/' || c == U':' || c == U'_') return true;
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

Result<void> check_event_name(std::string_view name) {
  for (std::size_t i = 0; i < name.size();) {
    const Utf8Step step = decode_utf8(name, i);
    if (!step.well_formed || !name_char_allowed(step.code_point)) {
      return make_error("only alphanumeric, '-', '/', ':', '_' permitted for event names: " +
                        debug_quoted(name));
    }
    i += step.length;
  }
  return success();
}

BridgeEvents* bridge_events_of(AppState& app) {
  return dynamic_cast<BridgeEvents*>(std::atomic_load(&app.events).get());
}

std::string event_too_large_text(std::size_t payload_bytes, std::size_t views) {
  return "invalid event: a payload of " + std::to_string(payload_bytes) + " bytes for " +
         std::to_string(views) + " web views takes more than the " +
         std::to_string(k_max_event_delivery_bytes) + " bytes one emit may deliver";
}

Result<void> BridgeEvents::emit(const std::string& event, std::string payload_json) {
  if (auto checked = check_event_name(event); !checked) return checked;
  // The payload goes into a script as a literal: only JSON text may.
  if (!nlohmann::json::accept(payload_json)) {
    return make_error("invalid event payload: not JSON text");
  }
  return deliver(event, payload_json, nullptr);
}

Result<void> BridgeEvents::emit_to(const std::string& event, std::string_view payload_json,
                                   const std::function<bool(const std::string& label)>& to) {
  if (auto checked = check_event_name(event); !checked) return checked;
  return deliver(event, payload_json, to);
}

Result<void> BridgeEvents::deliver(const std::string& event, std::string_view payload_json,
                                   const std::function<bool(const std::string& label)>& to) {
  // Each web view that listens gets "ids\n[event,payload]": the ids of its
  // listeners, then one text written and escaped once for all of them.
  std::vector<std::pair<std::uint64_t, std::string>> scripts;
  {
    std::lock_guard lock(m_mutex);
    for (const auto& [id, view] : m_views) {
      if (to && !to(view.label)) continue;
      const auto it = view.listeners.find(event);
      if (it == view.listeners.end() || it->second.empty()) continue;
      std::string ids;
      for (std::size_t k = 0; k < it->second.size(); ++k) {
        if (k) ids += ',';
        ids += std::to_string(it->second[k]);
      }
      scripts.emplace_back(id, "window[" + nlohmann::json(world_deliver_name()).dump() + "](" +
                                   nlohmann::json(view.document).dump() + "," +
                                   nlohmann::json(ids + "\n").dump() + "+");
    }
  }
  if (scripts.empty()) return success();
  if (payload_json.size() > k_max_event_delivery_bytes / scripts.size()) {
    return make_error(event_too_large_text(payload_json.size(), scripts.size()));
  }
  // As a script's string literal; the JSON text is valid UTF-8 already.
  std::string shared = "\"";
  append_json_string_body(shared, "[" + nlohmann::json(event).dump() + ",");
  append_json_string_body(shared, payload_json);
  shared += "]\");";
  for (auto& [id, script] : scripts) {
    script.reserve(script.size() + shared.size());
    script += shared;
  }

  auto app = m_app.lock();
  if (!app || app->loop_ended.load()) {
    return make_error("runtime error: failed to send message to the webview");
  }
  if (app->on_main_thread()) {
    evaluate(scripts);
  } else {
    std::weak_ptr<BridgeEvents> weak = weak_from_this();
    post_to_main([weak, scripts = std::move(scripts)] {
      if (auto events = weak.lock()) events->evaluate(scripts);
    });
  }
  return success();
}

void BridgeEvents::evaluate(const std::vector<std::pair<std::uint64_t, std::string>>& scripts) {
  for (const auto& [id, script] : scripts) {
    WebKitWebView* view = nullptr;
    {
      std::lock_guard lock(m_mutex);
      const auto it = m_views.find(id);
      if (it != m_views.end()) view = it->second.view;
    }
    if (view == nullptr) continue;
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()),
                                        bridge_world_name, nullptr, nullptr, nullptr, nullptr);
  }
}

void BridgeEvents::add_view(std::uint64_t view_id, WebKitWebView* view, std::string label) {
  std::lock_guard lock(m_mutex);
  m_views[view_id].view = view;
  m_views[view_id].label = std::move(label);
}

void BridgeEvents::forget_listeners(View& view) {
  for (const auto& [event, ids] : view.listeners) m_listeners -= ids.size();
  view.listeners.clear();
}

void BridgeEvents::remove_view(std::uint64_t view_id) {
  std::lock_guard lock(m_mutex);
  if (auto it = m_views.find(view_id); it != m_views.end()) {
    forget_listeners(it->second);
    m_views.erase(it);
  }
}

void BridgeEvents::clear_listeners(std::uint64_t view_id) {
  std::lock_guard lock(m_mutex);
  if (auto it = m_views.find(view_id); it != m_views.end()) {
    forget_listeners(it->second);
    it->second.document.clear();
  }
}

Result<void> BridgeEvents::listen(std::uint64_t view_id, const std::string& document,
                                  const std::string& event, std::uint32_t listener) {
  std::lock_guard lock(m_mutex);
  auto it = m_views.find(view_id);
  if (it == m_views.end()) return success();
  if (it->second.document != document) {
    // Another document listens now: the earlier one's listeners are gone.
    forget_listeners(it->second);
    it->second.document = document;
  }
  auto& ids = it->second.listeners[event];
  if (std::find(ids.begin(), ids.end(), listener) != ids.end()) return success();
  if (m_listeners >= k_max_listeners) {
    if (ids.empty()) it->second.listeners.erase(event);
    return make_error("too many event listeners: at most " + std::to_string(k_max_listeners) +
                      " are registered at once, all web views together");
  }
  ids.push_back(listener);
  ++m_listeners;
  return success();
}

void BridgeEvents::unlisten(std::uint64_t view_id, const std::string& document,
                            const std::string& event, std::uint32_t listener) {
  std::lock_guard lock(m_mutex);
  auto it = m_views.find(view_id);
  if (it == m_views.end() || it->second.document != document) return;
  auto found = it->second.listeners.find(event);
  if (found == it->second.listeners.end()) return;
  m_listeners -= std::erase(found->second, listener);
  if (found->second.empty()) it->second.listeners.erase(found);
}

std::size_t BridgeEvents::listener_count(std::uint64_t view_id, const std::string& event) const {
  std::lock_guard lock(m_mutex);
  auto it = m_views.find(view_id);
  if (it == m_views.end()) return 0;
  auto found = it->second.listeners.find(event);
  return found == it->second.listeners.end() ? 0 : found->second.size();
}

}  // namespace shell::gtk
