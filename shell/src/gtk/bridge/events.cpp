#include "bridge/events.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <atomic>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "bridge/bridge.hpp"
#include "shell/budget.hpp"
#include "shell/guarded.hpp"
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

std::string events_waiting_text() {
  return "too many events at once: the events waiting to be delivered may take at most " +
         std::to_string(k_max_waiting_event_bytes) + " bytes, all web views together";
}

namespace {

// What pages' events not yet handed over keep, all web views together.
Budget& waiting_events_budget() {
  static const auto budget = std::make_shared<Budget>(k_max_waiting_event_bytes);
  return *budget;
}

}  // namespace

// One event on its way: "[event,payload]" once for all its web views, cut in
// pieces between characters, handed to one web view after the other.
struct BridgeEvents::Delivery {
  struct Target {
    std::uint64_t view_id;
    std::string document;  // the token of the document whose listeners asked
    std::string ids;       // their ids, comma-separated
  };
  std::vector<Target> targets;
  std::string text;
  std::vector<std::size_t> cuts;  // where each piece ends
  std::uint64_t serial = 0;
  std::size_t target = 0, piece = 0;  // the next to hand
  Budget::Lease lease;
};

Result<void> BridgeEvents::emit(const std::string& event, std::string payload_json) {
  if (auto checked = check_event_name(event); !checked) return checked;
  // The payload goes into a script as a literal: only JSON text may.
  if (!nlohmann::json::accept(payload_json)) {
    return make_error("invalid event payload: not JSON text");
  }
  return deliver(event, payload_json, nullptr, false);
}

Result<void> BridgeEvents::emit_to(const std::string& event, std::string_view payload_json,
                                   const std::function<bool(const std::string& label)>& to) {
  if (auto checked = check_event_name(event); !checked) return checked;
  return deliver(event, payload_json, to, true);
}

Result<void> BridgeEvents::deliver(const std::string& event, std::string_view payload_json,
                                   const std::function<bool(const std::string& label)>& to,
                                   bool budgeted) {
  auto delivery = std::make_shared<Delivery>();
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
      delivery->targets.push_back({id, view.document, std::move(ids)});
    }
  }
  const std::size_t views = delivery->targets.size();
  if (views == 0) return success();
  if (payload_json.size() > k_max_event_delivery_bytes / views) {
    return make_error(event_too_large_text(payload_json.size(), views));
  }
  if (budgeted) {
    auto lease = waiting_events_budget().take(payload_json.size() * views);
    if (!lease) return make_error(events_waiting_text());
    delivery->lease = std::move(*lease);
  }
  // Written once for all web views; the JSON text is valid UTF-8 already.
  const std::string name = nlohmann::json(event).dump();
  delivery->text.reserve(name.size() + payload_json.size() + 3);
  delivery->text += '[';
  delivery->text += name;
  delivery->text += ',';
  delivery->text += payload_json;
  delivery->text += ']';
  const std::string_view text = delivery->text;
  for (std::size_t from = 0; from < text.size();) {
    const std::string_view rest = text.substr(from);
    from += rest.size() <= k_event_piece_bytes ? rest.size()
                                               : cut_before_character(rest, k_event_piece_bytes);
    delivery->cuts.push_back(from);
  }

  auto app = m_app.lock();
  if (!app || app->loop_ended.load()) {
    return make_error("runtime error: failed to send message to the webview");
  }
  if (app->on_main_thread()) {
    enqueue(std::move(delivery));
  } else {
    std::weak_ptr<BridgeEvents> weak = weak_from_this();
    post_to_main([weak, delivery = std::move(delivery)]() mutable {
      if (auto events = weak.lock()) events->enqueue(std::move(delivery));
    });
  }
  return success();
}

void BridgeEvents::enqueue(std::shared_ptr<Delivery> delivery) {
  delivery->serial = m_next_serial++;
  {
    std::lock_guard lock(m_mutex);
    for (const auto& target : delivery->targets) {
      if (auto it = m_views.find(target.view_id); it != m_views.end()) ++it->second.queued;
    }
  }
  m_line.push_back(std::move(delivery));
  pump();
}

bool BridgeEvents::after_queued(std::uint64_t view_id, std::function<void()> then) {
  std::lock_guard lock(m_mutex);
  const auto it = m_views.find(view_id);
  if (it == m_views.end() || it->second.handed == it->second.queued) return false;
  it->second.waiting.emplace_back(it->second.queued, std::move(then));
  return true;
}

void BridgeEvents::pump() {
  // A view's script may run a nested loop whose turns would hand pieces
  // out of order; the outer turn goes on once it returns.
  if (m_pumping) return;
  m_pumping = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{m_pumping};
  while (!m_line.empty() && m_turn_bytes < k_event_piece_bytes) hand_piece();
  // A later turn hands the rest, or only starts a fresh share.
  if (m_turn_planned || (m_line.empty() && m_turn_bytes == 0)) return;
  m_turn_planned = true;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        guarded("event delivery", [&] {
          if (auto events = static_cast<std::weak_ptr<BridgeEvents>*>(data)->lock()) {
            events->m_turn_planned = false;
            events->m_turn_bytes = 0;
            events->pump();
          }
        });
        return G_SOURCE_REMOVE;
      },
      new std::weak_ptr<BridgeEvents>(weak_from_this()),
      [](gpointer data) { delete static_cast<std::weak_ptr<BridgeEvents>*>(data); });
}

void BridgeEvents::hand_piece() {
  const auto delivery = m_line.front();
  const auto& target = delivery->targets[delivery->target];
  const std::size_t pieces = delivery->cuts.size();
  const std::size_t index = delivery->piece;
  const bool last = index + 1 == pieces;
  WebKitWebView* view = nullptr;
  std::vector<std::function<void()>> ready;
  {
    std::lock_guard lock(m_mutex);
    const auto it = m_views.find(target.view_id);
    // A view gone, or showing another document, takes nothing more of it.
    const bool gone = it == m_views.end() || it->second.document != target.document;
    if (it != m_views.end() && !gone) view = it->second.view;
    if (it != m_views.end() && (last || gone)) {
      auto& entry = it->second;
      ++entry.handed;
      while (!entry.waiting.empty() && entry.waiting.front().first <= entry.handed) {
        ready.push_back(std::move(entry.waiting.front().second));
        entry.waiting.pop_front();
      }
    }
    if (last || gone) {
      delivery->piece = 0;
      ++delivery->target;
    } else {
      ++delivery->piece;
    }
  }
  if (delivery->target == delivery->targets.size()) m_line.pop_front();

  if (view != nullptr) {
    const std::size_t from = index == 0 ? 0 : delivery->cuts[index - 1];
    const std::string_view piece =
        std::string_view(delivery->text).substr(from, delivery->cuts[index] - from);
    // The world's entry takes the document's token, the text's piece, and for
    // a text in several pieces, the event's serial, the piece's index and
    // their count. The first piece begins with the listeners' ids.
    std::string script = "window[" + nlohmann::json(world_deliver_name()).dump() + "](" +
                         nlohmann::json(target.document).dump() + ",\"";
    script.reserve(script.size() + target.ids.size() + piece.size() + piece.size() / 8 + 64);
    if (index == 0) {
      script += target.ids;
      script += "\\n";
    }
    append_json_string_body(script, piece);
    script += '"';
    if (pieces > 1) {
      script += ',' + std::to_string(delivery->serial) + ',' + std::to_string(index) + ',' +
                std::to_string(pieces);
    }
    script += ");";
    m_turn_bytes += script.size();
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()),
                                        bridge_world_name, nullptr, nullptr, nullptr, nullptr);
  }
  for (auto& then : ready) then();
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
