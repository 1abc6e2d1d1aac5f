#pragma once
// Events towards page script: the emitter that the application uses, and the
// per-web-view tables of the listeners that page script registered.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shell/command.hpp"
#include "shell/limits.hpp"
#include "shell/result.hpp"

namespace shell {
class AppState;
}

namespace shell::gtk {

// Any thread. Letters and digits in the Unicode sense, '-', '/', ':' and '_';
// the empty name passes. The error is the text page script or the emitter
// receives.
Result<void> check_event_name(std::string_view name);

// The name under which the bridge's own world takes events for its page;
// made anew for each run.
const std::string& world_deliver_name();
// The global name of the page's listener registry (a Map from listener id to
// {event, handler}); made anew for each run.
const std::string& page_listeners_name();

// The most of an event's text one turn of the main loop hands to web views:
// a piece of a larger event, or several small events.
inline constexpr std::size_t k_event_piece_bytes = std::size_t{1} << 20;

// The refusal of an emit past k_max_event_delivery_bytes (shell/limits.hpp).
std::string event_too_large_text(std::size_t payload_bytes, std::size_t views);
// The refusal of a page's emit past k_max_waiting_event_bytes.
std::string events_waiting_text();

class BridgeEvents;
// Any thread. The application's event emitter as the bridge made it, or null.
BridgeEvents* bridge_events_of(AppState& app);

class BridgeEvents final : public EventEmitter, public std::enable_shared_from_this<BridgeEvents> {
 public:
  explicit BridgeEvents(std::weak_ptr<AppState> app) : m_app(std::move(app)) {}

  // Any thread; never waits for page script. `payload_json` must be JSON text
  // (it is checked); it reaches the page's listeners as the value it writes.
  Result<void> emit(const std::string& event, std::string payload_json) override;
  // Any thread. A page's emit: to the web views whose label `to` accepts
  // (all of them when `to` is empty), for `payload_json` a JSON parser went
  // over: it is not checked again. Refused past k_max_event_delivery_bytes,
  // and past k_max_waiting_event_bytes of events not yet handed over.
  Result<void> emit_to(const std::string& event, std::string_view payload_json,
                       const std::function<bool(const std::string& label)>& to);

  // Events reach their web views through one line, in the order emitted: each
  // turn of the main loop hands the next piece of at most
  // k_event_piece_bytes of text to one web view, so a large event held by
  // several web views never holds the loop for all of them at once.
  //
  // Main thread. Whether no event waits in the line, so nothing needs to
  // wait for it.
  bool nothing_waits() const { return m_line.empty(); }
  // Main thread. Calls `then` once every event queued for the web view by
  // now has been handed to it; false, keeping nothing, when none waits. A
  // view that goes drops what waits for it, `then` uncalled.
  bool after_queued(std::uint64_t view_id, std::function<void()> then);

  // Main thread. A web view enters with bridge_attach and leaves when it is
  // destroyed; a new document starts with no listeners. Listeners belong to
  // the document (its bridge token) that registered them: events reach that
  // document only, never the one that replaced it.
  void add_view(std::uint64_t view_id, WebKitWebView* view, std::string label = {});
  void remove_view(std::uint64_t view_id);
  void clear_listeners(std::uint64_t view_id);
  // Refused past k_max_listeners; listening again to what is heard is no more.
  Result<void> listen(std::uint64_t view_id, const std::string& document, const std::string& event,
                      std::uint32_t listener);
  void unlisten(std::uint64_t view_id, const std::string& document, const std::string& event,
                std::uint32_t listener);

  // Any thread. How many listeners a web view has for `event` (tests).
  std::size_t listener_count(std::uint64_t view_id, const std::string& event) const;

 private:
  struct View {
    WebKitWebView* view = nullptr;
    std::string document;  // the token of the document that owns `listeners`
    std::string label;
    std::map<std::string, std::vector<std::uint32_t>, std::less<>> listeners;
    // Events queued for this view so far, and handed to it so far.
    std::uint64_t queued = 0, handed = 0;
    // after_queued's callers, by the `queued` count they wait for.
    std::deque<std::pair<std::uint64_t, std::function<void()>>> waiting;
  };
  struct Delivery;
  // Any thread. The checked event to every web view that listens and that
  // `to` accepts; a page's (`budgeted`) within k_max_waiting_event_bytes.
  Result<void> deliver(const std::string& event, std::string_view payload_json,
                       const std::function<bool(const std::string& label)>& to, bool budgeted);
  // Main thread. Puts an event in the line and moves the line.
  void enqueue(std::shared_ptr<Delivery> delivery);
  // Main thread. Hands pieces from the line's front up to a turn's share,
  // and plans a later turn for the rest.
  void pump();
  // Main thread. Hands the line's next piece to its web view.
  void hand_piece();

  // Drops a view's listeners from the count; under m_mutex.
  void forget_listeners(View& view);

  std::weak_ptr<AppState> m_app;
  mutable std::mutex m_mutex;
  std::unordered_map<std::uint64_t, View> m_views;
  std::size_t m_listeners = 0;  // in every view together

  // Main thread: the line, what this turn has handed, and whether a turn is
  // planned or the line is being moved now.
  std::deque<std::shared_ptr<Delivery>> m_line;
  std::size_t m_turn_bytes = 0;
  bool m_turn_planned = false;
  bool m_pumping = false;
  std::uint64_t m_next_serial = 1;
};

}  // namespace shell::gtk
