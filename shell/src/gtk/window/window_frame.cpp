// The window manager's frame around a window: its outer size, and centring
// the frame on its monitor. Learning the frame of a window not yet shown
// means asking the manager and waiting for its answer, which a busy manager
// gives late and some never give: the wait is a timer and a property watch
// on the loop, never a pause of it.

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <X11/Xatom.h>
#include <gdk/gdkx.h>
#endif

#include <algorithm>
#include <optional>
#include <utility>

#include "app/loop.hpp"
#include "window/window_impl.hpp"

namespace shell {

namespace {

// A manager busy framing other windows was seen to take over 1 s; only a
// manager that never answers makes a window wait this long.
constexpr guint k_frame_wait_ms = 3000;

#ifdef GDK_WINDOWING_X11
std::optional<FrameExtents> read_frame_extents(GdkWindow* gw) {
  GdkDisplay* display = gdk_window_get_display(gw);
  Display* xd = GDK_DISPLAY_XDISPLAY(display);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  gdk_x11_display_error_trap_push(display);
  const int status = XGetWindowProperty(
      xd, GDK_WINDOW_XID(gw), gdk_x11_get_xatom_by_name_for_display(display, "_NET_FRAME_EXTENTS"),
      0, 4, False, XA_CARDINAL, &type, &format, &count, &after, &data);
  gdk_x11_display_error_trap_pop_ignored(display);
  std::optional<FrameExtents> out;
  if (status == Success && data && type == XA_CARDINAL && format == 32 && count == 4) {
    const auto* v = reinterpret_cast<const long*>(data);  // format 32 comes as longs
    out = FrameExtents{v[0], v[1], v[2], v[3]};
  }
  if (data) XFree(data);
  return out;
}

// Before a window is first shown its manager has not framed it yet; one that
// supports it gives its estimate when asked (_NET_REQUEST_FRAME_EXTENTS).
void ask_for_frame_extents(GdkWindow* gw) {
  GdkDisplay* display = gdk_window_get_display(gw);
  GdkScreen* screen = gdk_window_get_screen(gw);
  Display* xd = GDK_DISPLAY_XDISPLAY(display);
  XEvent ask{};
  ask.xclient.type = ClientMessage;
  ask.xclient.window = GDK_WINDOW_XID(gw);
  ask.xclient.message_type =
      gdk_x11_get_xatom_by_name_for_display(display, "_NET_REQUEST_FRAME_EXTENTS");
  ask.xclient.format = 32;
  XSendEvent(xd, GDK_WINDOW_XID(gdk_screen_get_root_window(screen)), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &ask);
  XFlush(xd);
}

bool manager_answers_frame_requests(GdkWindow* gw) {
  return gdk_x11_screen_supports_net_wm_hint(
             gdk_window_get_screen(gw),
             gdk_atom_intern_static_string("_NET_REQUEST_FRAME_EXTENTS")) != FALSE;
}

bool is_x11(GdkWindow* gw) {
  return GDK_IS_X11_DISPLAY(gdk_window_get_display(gw));
}
#endif

// The wait is over: the frame came, the timer fired, or the window went.
void finish_wait(WindowImpl& w) {
  if (w.frame_wait.timer != 0) {
    g_source_remove(w.frame_wait.timer);
    w.frame_wait.timer = 0;
  }
  auto waiters = std::move(w.frame_wait.waiters);
  w.frame_wait.waiters.clear();
  for (auto& waiter : waiters) {
    if (!w.alive()) break;
    guarded("frame extents", [&] { waiter(w); });
  }
}

gboolean on_frame_property(GtkWidget*, GdkEventProperty* event, gpointer data) {
  guarded("property-notify-event", [&] {
    auto& w = *static_cast<WindowImpl*>(data);
    if (w.frame_wait.timer != 0 &&
        event->atom == gdk_atom_intern_static_string("_NET_FRAME_EXTENTS"))
      finish_wait(w);
  });
  return FALSE;
}

// The frame as known now, or nothing. `wait` is set when asking the window
// manager is worth it: the window is not shown yet and the manager has not
// been asked before (one that did not answer then will not now).
std::optional<FrameExtents> known_frame(WindowImpl& w, bool& wait) {
  wait = false;
#ifdef GDK_WINDOWING_X11
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w.window));
  if (!gw || !is_x11(gw)) return std::nullopt;
  if (auto known = read_frame_extents(gw)) return known;
  wait = !gtk_widget_get_mapped(GTK_WIDGET(w.window)) && manager_answers_frame_requests(gw) &&
         (w.frame_wait.timer != 0 || !w.frame_wait.asked);
#else
  (void)w;
#endif
  return std::nullopt;
}

// Calls `then` once the frame is known or will not be learnt.
void when_frame_settled(WindowImpl& w, std::function<void(WindowImpl&)> then) {
  bool wait = false;
  (void)known_frame(w, wait);
  if (!wait) {
    then(w);
    return;
  }
  w.frame_wait.waiters.push_back(std::move(then));
  if (w.frame_wait.timer != 0) return;
#ifdef GDK_WINDOWING_X11
  w.frame_wait.asked = true;
  ask_for_frame_extents(gtk_widget_get_window(GTK_WIDGET(w.window)));
  std::weak_ptr<WindowImpl> weak = w.shared_from_this();
  w.frame_wait.timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, k_frame_wait_ms,
      [](gpointer p) -> gboolean {
        guarded("frame extents timer", [&] {
          if (auto w = static_cast<std::weak_ptr<WindowImpl>*>(p)->lock()) {
            w->frame_wait.timer = 0;  // the source ends with this call
            finish_wait(*w);
          }
        });
        return G_SOURCE_REMOVE;
      },
      new std::weak_ptr<WindowImpl>(std::move(weak)),
      [](gpointer p) { delete static_cast<std::weak_ptr<WindowImpl>*>(p); });
#endif
}

// The outer size as far as it is known now.
std::pair<std::int64_t, std::int64_t> outer_size_now(WindowImpl& w) {
  GtkWidget* widget = GTK_WIDGET(w.window);
  const int s = w.scale();
  auto [width, height] = content_size(w);
  std::int64_t outer_w = std::int64_t{width} * s;
  std::int64_t outer_h = std::int64_t{height} * s;
  if (on_wayland(w)) {
    // The title bar is part of the window; the shadow around it is not.
    GtkWidget* bar = gtk_window_get_titlebar(w.window);
    if (bar && gtk_widget_get_visible(bar) && !(window_state(w) & GDK_WINDOW_STATE_FULLSCREEN))
      outer_h += std::int64_t{gtk_widget_get_allocated_height(bar)} * s;
    return {outer_w, outer_h};
  }
  bool wait = false;
  if (auto e = known_frame(w, wait))
    return {outer_w + e->left + e->right, outer_h + e->top + e->bottom};
  GdkWindow* gw = gtk_widget_get_window(widget);
  if (gw && gtk_widget_get_mapped(widget)) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gw, &frame);
    return {std::max<std::int64_t>(outer_w, std::int64_t{frame.width} * s),
            std::max<std::int64_t>(outer_h, std::int64_t{frame.height} * s)};
  }
  return {outer_w, outer_h};
}

void centre_now(WindowImpl& w) {
  GtkWidget* widget = GTK_WIDGET(w.window);
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkWindow* gw = gtk_widget_get_window(widget);
  GdkMonitor* monitor = gw ? gdk_display_get_monitor_at_window(display, gw) : nullptr;
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) return;
  // Worked out in physical pixels, on the frame's outer size, then taken to
  // the nearest logical position the window can be moved to.
  const int s = w.scale();
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  const auto outer = outer_size_now(w);
  const std::int64_t x =
      std::int64_t{area.x} * s + (std::int64_t{area.width} * s - outer.first) / 2;
  const std::int64_t y =
      std::int64_t{area.y} * s + (std::int64_t{area.height} * s - outer.second) / 2;
  place_window(w, to_logical_position(x, s), to_logical_position(y, s), false);
}

}  // namespace

void init_window_frame(WindowImpl& w) {
  gtk_widget_add_events(GTK_WIDGET(w.window), GDK_PROPERTY_CHANGE_MASK);
  g_signal_connect(w.window, "property-notify-event", G_CALLBACK(on_frame_property), &w);
}

void with_outer_size(WindowImpl& w,
                     std::function<void(WindowImpl&, std::pair<std::int64_t, std::int64_t>)> done) {
  when_frame_settled(w, [done = std::move(done)](WindowImpl& i) { done(i, outer_size_now(i)); });
}

void centre_window(WindowImpl& w) {
  // Wayland gives a program no say in where its window goes.
  if (on_wayland(w)) return;
  gtk_widget_realize(GTK_WIDGET(w.window));
  w.placing = true;
  when_frame_settled(w, [](WindowImpl& i) {
    centre_now(i);
    i.placing = false;
    // The requests that came meanwhile, in order; one may place again.
    while (!i.placing && !i.waiting_requests.empty() && i.alive()) {
      auto op = std::move(i.waiting_requests.front());
      i.waiting_requests.pop_front();
      op(i);
    }
  });
}

void end_frame_wait(WindowImpl& w) {
  if (w.frame_wait.timer != 0) g_source_remove(w.frame_wait.timer);
  w.frame_wait.timer = 0;
  w.frame_wait.waiters.clear();
  w.placing = false;
  w.waiting_requests.clear();
}

}  // namespace shell
