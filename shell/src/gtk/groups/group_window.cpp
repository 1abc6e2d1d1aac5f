// The "window" command group: querying and controlling windows, and the
// monitors they show on. A command on one window acts on the window its
// "label" argument names, or on the calling window; positions and sizes are
// physical pixels.

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "groups/command_group.hpp"
#include "shell/app.hpp"
#include "shell/main_thread.hpp"
#include "window/window_control.hpp"
#include "window/window_drag.hpp"

namespace shell::gtk {

namespace {

using Json = nlohmann::json;
class WindowGroup;

ShellWindow handle_of(WindowImpl& w) {
  return ShellWindow(w.shared_from_this());
}

// Answers null, or the request's error.
void answer(GroupCall& call, const Result<void>& r) {
  if (r)
    call.resolve(nullptr);
  else
    call.reject(r.error().message);
}

// A command on one window: the one its "label" argument names, or the
// calling window.
template <void (*Run)(GroupCall&, WindowImpl&)>
void on_window(WindowGroup&, GroupCall& call) {
  auto w = target_window(call);
  if (!w) return;
  Run(call, *w);
}

// Answered with what `Query` reads of the window.
template <Json (*Query)(WindowImpl&)>
void query(GroupCall& call, WindowImpl& w) {
  call.resolve(Query(w));
}

// In order with the window's other requests, after a centring that waits
// for the window manager.
template <void (*Control)(WindowImpl&)>
void control(GroupCall& call, WindowImpl& w) {
  run_in_order(w, Control);
  call.resolve(nullptr);
}

// A command whose argument "value" is a boolean.
template <void (*Set)(WindowImpl&, bool)>
void flag(GroupCall& call, WindowImpl& w) {
  auto value = arg_bool(call, "value");
  if (!value) return;
  Set(w, *value);
  call.resolve(nullptr);
}

void set_size(GroupCall& call, WindowImpl& w) {
  const Json value = arg_value(call, "value");
  auto side = [&](const char* key) -> std::optional<std::uint32_t> {
    const auto it = value.is_object() ? value.find(key) : value.end();
    if (it == value.end() || !it->is_number() || !std::isfinite(it->get<double>()) ||
        it->get<double>() < 1 || it->get<double>() > 4294967295.0)
      return std::nullopt;
    return static_cast<std::uint32_t>(std::llround(it->get<double>()));
  };
  const auto width = side("width");
  const auto height = side("height");
  if (!width || !height) {
    reject_arg(call, "value", "expected {width, height} in physical pixels, each at least 1");
    return;
  }
  // The same request as a restored size: the window's resize events follow.
  answer(call, set_window_size(handle_of(w), PixelSize{*width, *height}));
}

void set_title(GroupCall& call, WindowImpl& w) {
  auto title = arg_string(call, "value");
  if (!title) return;
  gtk_window_set_title(w.window, title->c_str());
  call.resolve(nullptr);
}

void set_icon(GroupCall& call, WindowImpl& w) {
  auto reply = std::make_shared<Reply>(std::move(call.call.reply));
  icon_from_value(arg_value(call, "value"), [reply, window = w.weak_from_this(),
                                             command = call.command](Result<GdkPixbuf*> icon) {
    if (!icon) return reply->reject(invalid_arg_text(command, "value", icon.error().message));
    // A window closed while its icon was read has no use for it.
    if (auto w = window.lock(); w && w->alive()) gtk_window_set_icon(w->window, *icon);
    g_object_unref(*icon);
    reply->resolve(nullptr);
  });
}

void get_all_windows(WindowGroup&, GroupCall& call) {
  Json labels = Json::array();
  std::vector<std::string> names;
  for (const auto& [label, w] : call.app.windows())
    if (w->alive()) names.push_back(label);
  std::sort(names.begin(), names.end());
  for (auto& n : names) labels.push_back(std::move(n));
  call.resolve(labels);
}

void monitor_from_point(WindowGroup&, GroupCall& call) {
  auto x = arg_f64(call, "x");
  if (!x) return;
  auto y = arg_f64(call, "y");
  if (!y) return;
  call.resolve(monitor_at_json(*x, *y));
}

void create(WindowGroup&, GroupCall& call) {
  const Json options = arg_value(call, "options");
  auto window = create_window_from_options(call.app, options);
  if (!window) {
    call.reject(window.error().message);
    return;
  }
  call.resolve(nullptr);
}

const GroupCommand<WindowGroup> k_window_commands[] = {
    // Across windows.
    {"get_all_windows", get_all_windows},
    {"primary_monitor",
     [](WindowGroup&, GroupCall& call) { call.resolve(primary_monitor_json()); }},
    {"available_monitors",
     [](WindowGroup&, GroupCall& call) { call.resolve(all_monitors_json()); }},
    {"monitor_from_point", monitor_from_point},
    {"cursor_position",
     [](WindowGroup&, GroupCall& call) { call.resolve(cursor_position_json()); }},
    {"create", create},
    // The drag region's two commands act on the calling window.
    {"start_dragging", [](WindowGroup&, GroupCall& call) { start_window_drag(call); }},
    {"internal_toggle_maximize",
     [](WindowGroup&, GroupCall& call) { toggle_window_maximize(call); }},

    // Queries.
    {"title", on_window<query<[](WindowImpl& w) {
       const char* t = gtk_window_get_title(w.window);
       return Json(t ? t : "");
     }>>},
    {"scale_factor",
     on_window<query<[](WindowImpl& w) { return Json(static_cast<double>(w.scale())); }>>},
    {"inner_position", on_window<query<[](WindowImpl& w) {
       auto [x, y] = inner_position(w);
       return position_json(x, y);
     }>>},
    {"outer_position", on_window<query<[](WindowImpl& w) {
       auto [x, y] = outer_position(w);
       return position_json(x, y);
     }>>},
    {"inner_size", on_window<query<[](WindowImpl& w) {
       auto [width, height] = inner_size(w);
       return size_json(width, height);
     }>>},
    {"outer_size", on_window<[](GroupCall& call, WindowImpl& w) {
       // The frame of a window not yet shown may take the window manager
       // a while to tell: answered then, the loop going on meanwhile.
       auto reply = std::make_shared<Reply>(std::move(call.call.reply));
       with_outer_size(w, [reply](WindowImpl&, std::pair<std::int64_t, std::int64_t> size) {
         reply->resolve(size_json(size.first, size.second));
       });
     }>},
    {"is_fullscreen", on_window<query<[](WindowImpl& w) {
       return Json((window_state(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0);
     }>>},
    {"is_minimized", on_window<query<[](WindowImpl& w) {
       return Json((window_state(w) & GDK_WINDOW_STATE_ICONIFIED) != 0);
     }>>},
    {"is_maximized",
     on_window<
         query<[](WindowImpl& w) { return Json(gtk_window_is_maximized(w.window) != FALSE); }>>},
    {"is_focused",
     on_window<query<[](WindowImpl& w) { return Json(gtk_window_is_active(w.window) != FALSE); }>>},
    {"is_decorated",
     on_window<
         query<[](WindowImpl& w) { return Json(gtk_window_get_decorated(w.window) != FALSE); }>>},
    {"is_resizable",
     on_window<
         query<[](WindowImpl& w) { return Json(gtk_window_get_resizable(w.window) != FALSE); }>>},
    {"is_maximizable", on_window<query<[](WindowImpl& w) { return Json(w.maximizable); }>>},
    {"is_minimizable", on_window<query<[](WindowImpl& w) { return Json(w.minimizable); }>>},
    {"is_closable",
     on_window<
         query<[](WindowImpl& w) { return Json(gtk_window_get_deletable(w.window) != FALSE); }>>},
    {"is_visible", on_window<query<[](WindowImpl& w) {
       return Json(gtk_widget_get_visible(GTK_WIDGET(w.window)) != FALSE);
     }>>},
    {"is_enabled", on_window<query<[](WindowImpl& w) {
       return Json(gtk_widget_get_sensitive(GTK_WIDGET(w.window)) != FALSE);
     }>>},
    {"is_always_on_top", on_window<query<[](WindowImpl& w) { return Json(w.always_on_top); }>>},
    {"theme", on_window<query<[](WindowImpl& w) { return Json(window_theme(w)); }>>},
    {"current_monitor", on_window<query<[](WindowImpl& w) { return window_monitor_json(w); }>>},

    // Controls.
    {"center",
     on_window<[](GroupCall& call, WindowImpl& w) { answer(call, center_window(handle_of(w))); }>},
    {"close", on_window<control<[](WindowImpl& w) { gtk_window_close(w.window); }>>},
    {"destroy", on_window<[](GroupCall& call, WindowImpl& w) {
       // Answered first, and destroyed on the loop's next turn: the caller
       // may be the window's own page, whose message is being handled now.
       call.resolve(nullptr);
       post_to_main([weak = std::weak_ptr<WindowImpl>(w.shared_from_this())] {
         if (auto window = weak.lock(); window && window->window) {
           report_now(*window);
           gtk_widget_destroy(GTK_WIDGET(window->window));
         }
       });
     }>},
    {"hide", on_window<control<[](WindowImpl& w) { gtk_widget_hide(GTK_WIDGET(w.window)); }>>},
    {"show", on_window<[](GroupCall& call, WindowImpl& w) {
       answer(call, make_window_visible(handle_of(w)));
     }>},
    {"maximize", on_window<[](GroupCall& call, WindowImpl& w) {
       answer(call, maximize_window(handle_of(w)));
     }>},
    {"unmaximize", on_window<control<[](WindowImpl& w) { gtk_window_unmaximize(w.window); }>>},
    {"toggle_maximize", on_window<control<[](WindowImpl& w) { toggle_maximized(w.window); }>>},
    {"minimize", on_window<control<[](WindowImpl& w) { gtk_window_iconify(w.window); }>>},
    {"unminimize", on_window<[](GroupCall& call, WindowImpl& w) {
       answer(call, unminimize_window(handle_of(w)));
     }>},
    {"set_always_on_top", on_window<flag<[](WindowImpl& w, bool on) {
       w.always_on_top = on;
       gtk_window_set_keep_above(w.window, on);
     }>>},
    {"set_closable", on_window<flag<[](WindowImpl& w, bool on) {
       gtk_window_set_deletable(w.window, on);
       apply_wm_functions(w);
     }>>},
    {"set_resizable", on_window<flag<[](WindowImpl& w, bool on) {
       gtk_window_set_resizable(w.window, on);
       apply_wm_functions(w);
     }>>},
    {"set_maximizable", on_window<flag<[](WindowImpl& w, bool on) {
       w.maximizable = on;
       apply_wm_functions(w);
     }>>},
    {"set_minimizable", on_window<flag<[](WindowImpl& w, bool on) {
       w.minimizable = on;
       apply_wm_functions(w);
     }>>},
    {"set_focus",
     on_window<[](GroupCall& call, WindowImpl& w) { answer(call, focus_window(handle_of(w))); }>},
    {"set_icon", on_window<set_icon>},
    {"set_size", on_window<set_size>},
    {"set_title", on_window<set_title>},
};

class WindowGroup final : public CommandGroup {
 public:
  std::string_view name() const override { return "window"; }
  std::optional<std::string> page_script(const AppState&) const override {
    return drag_region_script();
  }

  void handle(GroupCall& call) override { answer_from(k_window_commands, *this, call); }
};

}  // namespace

std::unique_ptr<CommandGroup> make_window_group() {
  return std::make_unique<WindowGroup>();
}

}  // namespace shell::gtk
