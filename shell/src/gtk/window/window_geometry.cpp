// A window's size limits and the reports of its size and position.
//
// The limits from the settings are on the content area. On X11 they go to
// the window manager as size hints, the maximum set aside while the window
// is fullscreen. On Wayland the toolkit draws the title bar and shadow
// around the content, and its size hints count them; a maximized or
// fullscreen window must also take exactly the size the compositor gives,
// which a maximum hint would cut. So on Wayland the minimum goes out with
// the decorations added, and the maximum is kept by resizing the content of
// a window in its normal state.
//
// Size and position are reported once the window system's events of one
// round have been handled: a configure event can come before the state
// change that explains it (the first configure of a maximize), and the
// state decides what the size means.

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <algorithm>
#include <cmath>

#include "app/loop.hpp"
#include "window/window_impl.hpp"

namespace shell {

namespace {

// States in which the window's size is the window system's, not its own.
constexpr int k_fixed_states = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN |
                               GDK_WINDOW_STATE_TILED | GDK_WINDOW_STATE_TOP_TILED |
                               GDK_WINDOW_STATE_RIGHT_TILED | GDK_WINDOW_STATE_BOTTOM_TILED |
                               GDK_WINDOW_STATE_LEFT_TILED;

// The states a report tells of, besides the size.
constexpr int k_reported_states =
    GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_ICONIFIED;

bool fixed_size(GdkWindowState state) {
  return (state & k_fixed_states) != 0;
}

std::pair<int, int> within_max(const WindowImpl& w, int width, int height) {
  const SizeHints& l = w.geometry.limits;
  if (l.flags & GDK_HINT_MAX_SIZE) {
    width = std::min(width, std::max(1, l.geometry.max_width));
    height = std::min(height, std::max(1, l.geometry.max_height));
  }
  return {width, height};
}

std::pair<int, int> within_limits(const WindowImpl& w, int width, int height) {
  const SizeHints& l = w.geometry.limits;
  if (l.flags & GDK_HINT_MIN_SIZE) {
    width = std::max(width, l.geometry.min_width);
    height = std::max(height, l.geometry.min_height);
  }
  auto [mw, mh] = within_max(w, width, height);
  return {std::max(1, mw), std::max(1, mh)};
}

// Gives GTK the size hints the window's state calls for, when they changed.
void apply_size_hints(WindowImpl& w) {
  GdkGeometry g = w.geometry.limits.geometry;
  int flags = w.geometry.limits.flags;
  const GdkWindowState state = window_state(w);
  if (on_wayland(w)) {
    flags &= ~GDK_HINT_MAX_SIZE;
    if (fixed_size(state) || w.geometry.fullscreen_asked) {
      flags &= ~GDK_HINT_MIN_SIZE;
    } else {
      g.min_width += w.geometry.decoration.first;
      g.min_height += w.geometry.decoration.second;
    }
  } else {
    if ((state & GDK_WINDOW_STATE_FULLSCREEN) || w.geometry.fullscreen_asked)
      flags &= ~GDK_HINT_MAX_SIZE;
    if (w.geometry.user_position) flags |= GDK_HINT_USER_POS;
  }
  if (const auto& a = w.geometry.applied) {
    const GdkGeometry& o = a->first;
    if (a->second == flags && o.min_width == g.min_width && o.min_height == g.min_height &&
        o.max_width == g.max_width && o.max_height == g.max_height)
      return;
  }
  w.geometry.applied = std::pair{g, flags};
  gtk_window_set_geometry_hints(w.window, nullptr, &g, GdkWindowHints(flags));
}

void report_geometry(WindowImpl& w) {
  w.geometry.report_queued = false;
  if (!w.alive() || !gtk_widget_get_mapped(GTK_WIDGET(w.window))) return;
  const GdkWindowState state = window_state(w);
  auto [width, height] = content_size(w);

  if (on_wayland(w)) {
    const bool normal = !fixed_size(state) && !(state & GDK_WINDOW_STATE_ICONIFIED);
    if (normal) {
      GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w.window));
      w.geometry.decoration = {gdk_window_get_width(gw) - width,
                               gdk_window_get_height(gw) - height};
    }
    apply_size_hints(w);
    // The compositor may offer more than the limit (a user drags the
    // border): the content takes no more, and is reported once it is so.
    if (normal) {
      const auto wanted = within_max(w, width, height);
      if (wanted != std::pair{width, height}) {
        gtk_window_resize(w.window, wanted.first, wanted.second);
        return;
      }
    }
  }

  auto self = w.shared_from_this();
  const int s = w.scale();
  const PixelSize size{static_cast<std::uint32_t>(std::max(0, width) * s),
                       static_cast<std::uint32_t>(std::max(0, height) * s)};
  // One event per report: a new size, whose handlers read the state as well,
  // or else a new state at the same size.
  const auto reported = GdkWindowState(state & k_reported_states);
  if (w.last_size != size) {
    w.last_size = size;
    w.last_state = reported;
    deliver_window_event(self, WindowResized{size});
  } else if (w.last_state != reported) {
    w.last_state = reported;
    deliver_window_event(self, WindowStateChanged{size});
  }
  // Wayland tells a program nothing of where its window is.
  if (on_wayland(w) || !w.alive()) return;
  // The frame's top-left as the window manager placed it.
  int x = 0, y = 0;
  gtk_window_get_position(w.window, &x, &y);
  const PixelPosition position{x * s, y * s};
  if (w.last_position != position) {
    w.last_position = position;
    deliver_window_event(self, WindowMoved{position});
  }
}

// After the events now pending and the toolkit's layout, which run first.
void queue_report(WindowImpl& w) {
  if (w.geometry.report_queued) return;
  w.geometry.report_queued = true;
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer p) -> gboolean {
        guarded("window geometry", [&] {
          if (auto w = static_cast<std::weak_ptr<WindowImpl>*>(p)->lock()) report_geometry(*w);
        });
        return G_SOURCE_REMOVE;
      },
      new std::weak_ptr<WindowImpl>(w.shared_from_this()),
      [](gpointer p) { delete static_cast<std::weak_ptr<WindowImpl>*>(p); });
}

gboolean on_configure(GtkWidget*, GdkEvent*, gpointer data) {
  guarded("configure-event", [&] { queue_report(*static_cast<WindowImpl*>(data)); });
  return FALSE;
}

gboolean on_state(GtkWidget*, GdkEventWindowState*, gpointer data) {
  guarded("window-state-event", [&] {
    auto& w = *static_cast<WindowImpl*>(data);
    // A fullscreen request the window system refused puts the limits back
    // too: every change of state settles the hints.
    w.geometry.fullscreen_asked = false;
    if (!on_wayland(w)) apply_size_hints(w);
    queue_report(w);
  });
  return FALSE;
}

void on_changed(GtkWidget*, gpointer data) {
  guarded("window map", [&] { queue_report(*static_cast<WindowImpl*>(data)); });
}

void on_scale(GObject*, GParamSpec*, gpointer data) {
  guarded("scale-factor", [&] { queue_report(*static_cast<WindowImpl*>(data)); });
}

}  // namespace

SizeHints size_hints(const WindowSettings& s) {
  SizeHints out;
  int flags = 0;
  if (s.min_width || s.min_height) {
    out.geometry.min_width = static_cast<int>(std::lround(s.min_width.value_or(0)));
    out.geometry.min_height = static_cast<int>(std::lround(s.min_height.value_or(0)));
    flags |= GDK_HINT_MIN_SIZE;
  }
  if (s.max_width || s.max_height) {
    out.geometry.max_width = static_cast<int>(std::lround(s.max_width.value_or(G_MAXSHORT)));
    out.geometry.max_height = static_cast<int>(std::lround(s.max_height.value_or(G_MAXSHORT)));
    flags |= GDK_HINT_MAX_SIZE;
  }
  out.flags = GdkWindowHints(flags);
  return out;
}

namespace {

double nearest_logical(std::int64_t physical, int scale) {
  return std::round(static_cast<double>(physical) / std::max(1, scale));
}

}  // namespace

int to_logical_position(std::int64_t physical, int scale) {
  return static_cast<int>(std::clamp(nearest_logical(physical, scale),
                                     static_cast<double>(G_MINSHORT / std::max(1, scale)),
                                     static_cast<double>(G_MAXSHORT / std::max(1, scale))));
}

int to_logical_size(std::int64_t physical, int scale) {
  return static_cast<int>(std::clamp(nearest_logical(physical, scale), 1.0,
                                     static_cast<double>(G_MAXSHORT / std::max(1, scale))));
}

bool on_wayland(WindowImpl& w) {
#ifdef GDK_WINDOWING_WAYLAND
  return w.window && GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(w.window)));
#else
  (void)w;
  return false;
#endif
}

std::pair<int, int> content_size(WindowImpl& w) {
  int width = 0, height = 0;
  gtk_window_get_size(w.window, &width, &height);
  return {width, height};
}

void init_window_geometry(WindowImpl& w, const WindowSettings& s) {
  w.geometry.limits = size_hints(s);
  gtk_window_set_default_size(w.window, 1, 1);
  resize_content(w, static_cast<int>(std::lround(s.width)),
                 static_cast<int>(std::lround(s.height)));
  apply_size_hints(w);
  g_signal_connect(w.window, "configure-event", G_CALLBACK(on_configure), &w);
  g_signal_connect(w.window, "window-state-event", G_CALLBACK(on_state), &w);
  g_signal_connect(w.window, "map", G_CALLBACK(on_changed), &w);
  g_signal_connect(w.window, "notify::scale-factor", G_CALLBACK(on_scale), &w);
}

void resize_content(WindowImpl& w, int width, int height) {
  const auto size = within_limits(w, width, height);
  gtk_window_resize(w.window, size.first, size.second);
}

void report_now(WindowImpl& w) {
  if (w.geometry.report_queued) report_geometry(w);
}

void request_fullscreen(WindowImpl& w, bool fullscreen) {
  if (!fullscreen) {
    gtk_window_unfullscreen(w.window);
    return;
  }
  // Out of the way before the window system decides the size.
  w.geometry.fullscreen_asked = true;
  apply_size_hints(w);
  gtk_window_fullscreen(w.window);
}

void place_window(WindowImpl& w, int x, int y, bool users_choice) {
  if (on_wayland(w)) return;
  if (users_choice && !w.geometry.user_position) {
    w.geometry.user_position = true;
    apply_size_hints(w);
  }
  gtk_window_move(w.window, x, y);
}

}  // namespace shell
