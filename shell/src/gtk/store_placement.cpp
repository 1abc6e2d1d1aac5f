// Placement helpers of the window-state restore: whether a stored position
// keeps the title bar reachable, and size limits that step aside while the
// window is fullscreen.

#include <gtk/gtk.h>

#include <algorithm>

#include "shell/guarded.hpp"
#include "shell/window.hpp"
#include "window_impl.hpp"

namespace shell {

bool window_title_bar_on_screen(const ShellWindow& w, PixelPosition position) {
  WindowImpl& impl = w.impl();
  if (!impl.alive()) return true;
  GtkWidget* widget = GTK_WIDGET(impl.window);
  GdkDisplay* display = gtk_widget_get_display(widget);
  const int monitors = gdk_display_get_n_monitors(display);
  if (monitors <= 0) return true;

  // Monitor geometry is in logical pixels, like the window's own requests.
  const int s = impl.scale();
  const int x = position.x / s;
  const int y = position.y / s;
  int width = 0;
  int height = 0;
  gtk_window_get_size(impl.window, &width, &height);
  int bar = 1;  // before the frame is known, the top row stands for the bar
  GdkWindow* gw = gtk_widget_get_window(widget);
  if (gw && gtk_widget_get_mapped(widget)) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gw, &frame);
    int ox = 0;
    int oy = 0;
    gdk_window_get_origin(gw, &ox, &oy);
    width = frame.width;
    bar = std::max(1, oy - frame.y);
  }
  width = std::max(1, width);

  for (int i = 0; i < monitors; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (!monitor) continue;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    // Half-open intervals; 64-bit so that far-off positions cannot wrap.
    const long long left = std::max<long long>(x, area.x);
    const long long right = std::min<long long>(static_cast<long long>(x) + width,
                                                static_cast<long long>(area.x) + area.width);
    const long long top = std::max<long long>(y, area.y);
    const long long bottom = std::min<long long>(static_cast<long long>(y) + bar,
                                                 static_cast<long long>(area.y) + area.height);
    if (left < right && top < bottom) return true;
  }
  return false;
}

namespace {

struct SizeLimits {
  SizeHints hints;
  bool lifted = false;
};

constexpr const char* kLimitsKey = "velloran-fullscreen-size-limits";

void apply_limits(GtkWindow* window, SizeLimits& limits, bool fullscreen) {
  if (limits.lifted == fullscreen) return;
  limits.lifted = fullscreen;
  GdkWindowHints flags = limits.hints.flags;
  if (fullscreen) flags = GdkWindowHints(flags & ~GDK_HINT_MAX_SIZE);
  gtk_window_set_geometry_hints(window, nullptr, &limits.hints.geometry, flags);
}

gboolean on_window_state_event(GtkWidget* widget, GdkEventWindowState* event, gpointer data) {
  guarded("fullscreen size limits", [&] {
    apply_limits(GTK_WINDOW(widget), *static_cast<SizeLimits*>(data),
                 (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  });
  return FALSE;
}

}  // namespace

void lift_size_limits_while_fullscreen(const ShellWindow& w, const WindowSettings& s,
                                       bool going_fullscreen) {
  WindowImpl& impl = w.impl();
  if (!impl.alive()) return;
  if (!s.max_width && !s.max_height) return;  // nothing to lift
  GObject* object = G_OBJECT(impl.window);
  if (auto* installed = static_cast<SizeLimits*>(g_object_get_data(object, kLimitsKey))) {
    if (going_fullscreen) apply_limits(impl.window, *installed, true);
    return;
  }

  // The same limits as the window was built with.
  auto* limits = new SizeLimits();
  limits->hints = size_hints(s);
  g_object_set_data_full(object, kLimitsKey, limits,
                         [](gpointer p) { delete static_cast<SizeLimits*>(p); });
  // Every state change is checked, not only a change of the fullscreen
  // bit, so that a refused fullscreen request puts the limits back too.
  g_signal_connect(impl.window, "window-state-event", G_CALLBACK(on_window_state_event), limits);
  if (going_fullscreen) apply_limits(impl.window, *limits, true);
}

}  // namespace shell
