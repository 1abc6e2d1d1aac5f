// Placement helper of the window-state restore: whether a stored position
// keeps the title bar reachable.

#include <gtk/gtk.h>

#include <algorithm>

#include "shell/window.hpp"
#include "window/window_impl.hpp"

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

}  // namespace shell
