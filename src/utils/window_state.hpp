#pragma once
// The main window's remembered geometry: restored once at start from the
// store, recorded in the store on every resize and move. The size is kept as
// the restore applies it, the content area's size in logical pixels, so it
// comes back the same whatever the scale; the position is the frame's
// top-left corner in physical pixels, as the window system places it (there
// is none on Wayland).
//
// The steps are templates over the window operations, so that their order of
// calls and store writes can be checked against a recording window; the
// functions at the end bind them to the shell's windows.

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include <nlohmann/json.hpp>

#include "shell/panic.hpp"
#include "shell/result.hpp"
#include "shell/store.hpp"
#include "shell/window.hpp"

namespace velloran {

// The nearest integer, halves away from zero, saturated to T's range; NaN
// gives 0.
template <class T>
T round_to_pixels(double v) {
  static_assert(std::is_integral_v<T>);
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  // Compared as doubles: both bounds of 32-bit types are exact there.
  if (r <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (r >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(r);
}

// The three settings flags that take part in the restore.
struct RestoreFlags {
  bool center = false;
  bool fullscreen = false;
  bool maximized = false;
};

namespace window_state_detail {

// A stored object's two numeric members, or nothing when the value has
// another shape: such a value counts as absent, it never stops start-up.
inline std::optional<std::pair<double, double>> number_pair(const std::optional<nlohmann::json>& v,
                                                            const char* a, const char* b) {
  if (!v || !v->is_object()) return std::nullopt;
  auto ia = v->find(a);
  auto ib = v->find(b);
  if (ia == v->end() || ib == v->end() || !ia->is_number() || !ib->is_number()) return std::nullopt;
  return std::pair{ia->template get<double>(), ib->template get<double>()};
}

inline bool stored_flag(const shell::AppDataStore& store, const char* key) {
  auto v = shell::store_get(store, key);
  return v && v->is_boolean() && v->template get<bool>();
}

}  // namespace window_state_detail

// Restore at start, on the hidden main window. `ops` provides
//   Result<void> center(), set_position(PixelPosition), set_fullscreen(),
//                maximize(), set_size(PixelSize)  (logical pixels)
//   bool title_bar_on_screen(PixelPosition)  (a part of the title bar would lie
//                                             on some monitor's work area)
// Placement first (position or centre), then the size, then fullscreen or
// maximized: a window that starts in either keeps the stored size as the
// one it comes back to. A failed operation throws shell::Panic.
template <class Ops>
void restore_window_state(Ops& ops, const shell::AppDataStore& store, RestoreFlags flags) {
  namespace d = window_state_detail;
  auto size = d::number_pair(shell::store_get(store, "window_size"), "width", "height");
  const double width = size ? size->first : 0.0;
  const double height = size ? size->second : 0.0;

  auto position = d::number_pair(shell::store_get(store, "window_position"), "x", "y");
  bool centre = !position || position->second <= 0 || position->first <= 0 || flags.center;
  std::optional<shell::PixelPosition> target;
  if (!centre) {
    target = shell::PixelPosition{round_to_pixels<std::int32_t>(position->first),
                                  round_to_pixels<std::int32_t>(position->second)};
    // A window whose title bar would be out of reach everywhere (a monitor
    // that is gone, a smaller screen) is centred instead.
    if (!ops.title_bar_on_screen(*target)) centre = true;
  }
  // A failed window operation ends start-up, as every failed set-up step does.
  if (centre) {
    shell::unwrap(ops.center(), "src/utils/init:38:29");
  } else {
    shell::unwrap(ops.set_position(*target), "src/utils/init:42:18");
  }

  const bool fullscreen = flags.fullscreen || d::stored_flag(store, "fullscreen");
  const bool maximized = !fullscreen && (flags.maximized || d::stored_flag(store, "maximized"));
  // NaN compares false, so it never passes.
  if (width > 0 && height > 0) {
    shell::unwrap(ops.set_size(shell::PixelSize{round_to_pixels<std::uint32_t>(width),
                                                round_to_pixels<std::uint32_t>(height)}),
                  "src/utils/init:64:18");
  }
  if (fullscreen) {
    shell::unwrap(ops.set_fullscreen(), "src/utils/init:52:41");
  } else if (maximized) {
    shell::unwrap(ops.maximize(), "src/utils/init:60:31");
  }
}

// Records one event of the main window. `ops` provides
//   Result<bool> is_maximized(), is_minimized(), is_fullscreen()
//   Result<double> scale_factor()
// A failed query counts as false (a failed scale as 1). Only resized,
// state-changed and moved events store anything; the store saves the file by
// itself. The size of a maximized, fullscreen or minimized window is not
// stored: the stored one stays the size the window comes back to. A change
// of state alone is stored as a resize to the same size is: the window may
// leave fullscreen for a normal window of the same size.
template <class Ops>
void save_window_state(Ops& ops, shell::AppDataStore& store, const shell::ShellWindowEvent& event) {
  auto yes = [](const shell::Result<bool>& r) { return r.ok() && r.value(); };
  std::optional<shell::PixelSize> inner;
  if (auto* resized = std::get_if<shell::WindowResized>(&event)) inner = resized->inner_size;
  if (auto* changed = std::get_if<shell::WindowStateChanged>(&event)) inner = changed->inner_size;
  if (inner) {
    const auto [w, h] = *inner;
    std::optional<bool> fullscreen;
    auto is_fullscreen = [&] {
      if (!fullscreen) fullscreen = yes(ops.is_fullscreen());
      return *fullscreen;
    };
    if (yes(ops.is_maximized())) {
      shell::store_set(store, "maximized", true);
    } else if (w != 0 && h != 0 && !is_fullscreen() && !yes(ops.is_minimized())) {
      const shell::Result<double> factor = ops.scale_factor();
      const double scale = factor.ok() && factor.value() >= 1 ? factor.value() : 1.0;
      shell::store_set(store, "window_size",
                       nlohmann::json{{"width", round_to_pixels<std::uint32_t>(w / scale)},
                                      {"height", round_to_pixels<std::uint32_t>(h / scale)}});
      shell::store_set(store, "maximized", false);
    }
    shell::store_set(store, "fullscreen", is_fullscreen());
  } else if (auto* moved = std::get_if<shell::WindowMoved>(&event)) {
    const auto [x, y] = moved->position;
    if (x <= 0 || y <= 0) return;
    if (yes(ops.is_minimized())) return;
    if (yes(ops.is_maximized())) return;
    // Both are at least 1 here: stored as non-negative integers.
    shell::store_set(
        store, "window_position",
        nlohmann::json{{"x", static_cast<std::uint32_t>(x)}, {"y", static_cast<std::uint32_t>(y)}});
  }
}

// Main thread. The restore on a shell window, with the flags of the
// settings it was built from. Throws shell::Panic when a request fails.
void restore_window_state(const shell::ShellWindow& window, const shell::AppDataStore& store,
                          const shell::WindowSettings& settings);

// Main thread. The body of the main window's event handler.
void save_window_state(const shell::ShellWindow& window, shell::AppDataStore& store,
                       const shell::ShellWindowEvent& event);

}  // namespace velloran
