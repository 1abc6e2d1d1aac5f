#pragma once
// Hooks of the page-script bridge, called by the code that creates web views.

#include <webkit2/webkit2.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "shell/limits.hpp"

namespace shell {
class AppState;
}

namespace shell::gtk {
// Main thread, before the web view exists: adds the bridge's script (first, top frame only)
// and its message handler to the content manager. `label` is the web view's own (a
// window's own web view has its window's); its callers' window label is that of the
// window holding it at each call.
void bridge_prepare(AppState& app, WebKitUserContentManager* ucm, const std::string& label);
// Main thread, right after the web view is created.
void bridge_attach(AppState& app, WebKitWebView* view, const std::string& window_label);

// Main thread. The bridge's id of a web view made with bridge_prepare (stable
// for its life, never reused), or 0.
std::uint64_t bridge_view_id(WebKitWebView* view);

// Main thread. How many documents' answers the bridge holds for a
// web view made with bridge_prepare (tests).
std::size_t bridge_document_count(WebKitWebView* view);

// Any thread, idempotent: puts the bridge's event emitter into app.events, so
// events can be emitted before the first web view exists (they reach nobody).
void bridge_install_events(AppState& app);

// The most of a document's answers one reply carries while descriptors are
// to spare, and the most one main-loop turn hands to the engine: a larger
// answer leaves in pieces, a turn each.
inline constexpr std::size_t k_answer_piece_bytes = 4 << 20;

// A call past k_max_calls_in_flight (shell/limits.hpp) is refused at once
// with calls_in_flight_text().
std::string calls_in_flight_text();

// A call that would wait its turn (bridge/large_calls.hpp) while waiting calls
// keep k_max_waiting_call_bytes (shell/limits.hpp) is refused at once with
// calls_waiting_text().
std::string calls_waiting_text();

// The script world that holds the bridge's message handler; page script and
// frames other than the top one never run in it.
inline constexpr const char* bridge_world_name = "velloran-bridge";
}  // namespace shell::gtk
