#pragma once
// What the "window" and "webview" groups share: finding the window a call
// is about, geometry and monitors in physical pixels, window icons, and
// windows made from page script's options. Main thread only.

#include <gtk/gtk.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "groups/command_group.hpp"
#include "shell/limits.hpp"
#include "shell/result.hpp"
#include "shell/window.hpp"
#include "window/window_impl.hpp"

namespace shell::gtk {

// The window named by the call's "label" argument, or the calling window
// when there is none. Rejects the call (and gives null) when the label is
// not a string, no such window exists, or the window is being destroyed.
std::shared_ptr<WindowImpl> target_window(GroupCall& call);

nlohmann::json position_json(std::int64_t x, std::int64_t y);
nlohmann::json size_json(std::int64_t width, std::int64_t height);

// Geometry of a live window, physical pixels. The outer position is the
// frame's top-left, as window-moved events report it; the inner position is
// the content area's top-left on the screen; on Wayland, which tells a
// program no position, both are 0, 0.
std::pair<std::int64_t, std::int64_t> inner_position(WindowImpl& w);
std::pair<std::int64_t, std::int64_t> outer_position(WindowImpl& w);
std::pair<std::int64_t, std::int64_t> inner_size(WindowImpl& w);

// Monitors: name, position, size, work area and scale factor, physical
// pixels. Null when there is none to give.
nlohmann::json monitor_json(GdkMonitor* monitor);
nlohmann::json all_monitors_json();
nlohmann::json primary_monitor_json();
nlohmann::json window_monitor_json(WindowImpl& w);
nlohmann::json monitor_at_json(double x, double y);
// The pointer on the screen, physical pixels.
nlohmann::json cursor_position_json();

// "light" or "dark", from the window's GTK settings.
std::string window_theme(WindowImpl& w);

// Tells the window manager which of move, resize, minimize, maximize and
// close the window offers, from its current flags.
void apply_wm_functions(WindowImpl& w);

// Main thread. An icon from page script: a list of bytes of an image file
// (PNG, JPEG, ICO, ...) or {"rgba": [bytes], "width": w, "height": h}.
// `done` gets it (and owns it), or the refusal, on the loop: a refusal of
// the value's shape at once, else once the icon is made beside the loop,
// cut down to a 256-pixel side if it is larger.
void icon_from_value(const nlohmann::json& value, std::function<void(Result<GdkPixbuf*>)> done);

// Whether `label` may name a new window or web view: letters, digits and
// '-', '/', ':', '_', taken by no window and no web view.
Result<void> check_new_label(AppState& app, const std::string& label);
// Whether a web view added to a window (group_webview.cpp) has this label.
bool child_webview_label_taken(AppState& app, const std::string& label);
// How many web views are added to windows (group_webview.cpp).
std::size_t child_webview_count(AppState& app);

// Fails with "too many windows and web views made by pages: at most 32 may
// be open at once" when pages have that many open.
Result<void> check_page_made_count(AppState& app);

// The settings of a window made from page script's options (sizes in
// logical pixels, as in the built-in settings). Unknown keys, wrong types
// and URLs that are neither http(s), the content scheme nor a built-in path
// are errors.
Result<WindowSettings> settings_from_options(const nlohmann::json& options);

// Makes a window with its web view from the options, labelled as they say.
Result<ShellWindow> create_window_from_options(AppState& app, const nlohmann::json& options);

}  // namespace shell::gtk
