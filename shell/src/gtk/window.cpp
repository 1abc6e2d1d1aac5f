// Windows, their web views and the window requests and queries.

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#ifdef GDK_WINDOWING_X11
#include <X11/Xatom.h>
#include <gdk/gdkx.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "app_state.hpp"
#include "bridge.hpp"
#include "command_group.hpp"
#include "context_access.hpp"
#include "loop.hpp"
#include "menu.hpp"
#include "rendering_probe.hpp"
#include "shell/main_thread.hpp"
#include "web_context.hpp"
#include "window_impl.hpp"

namespace shell {

// ---- WindowImpl ----------------------------------------------------------

WindowImpl::~WindowImpl() {
  if (window) g_object_unref(window);
}

int WindowImpl::scale() const {
  if (!window) return 1;
  int s = gtk_widget_get_scale_factor(GTK_WIDGET(window));
  return s > 0 ? s : 1;
}

const std::string& ShellWindow::label() const {
  return m_impl->label;
}

namespace {

WebViewHook g_web_view_hook = nullptr;

std::shared_ptr<WindowImpl> shared_of(const ShellWindow& w) {
  return w.impl().shared_from_this();
}

// Window events: handed to the plug-ins, then to the window's handlers.
void deliver(const std::shared_ptr<WindowImpl>& w, const ShellWindowEvent& event) {
  auto app = w->app.lock();
  if (!app) return;
  loop_deliver_window_event(*app, ShellWindow(w), event);
  // Copy: a handler may subscribe another one.
  auto handlers = w->handlers;
  for (auto& h : handlers) on_loop("window event handler", [&] { h(event); });
}

PixelPosition drag_position(const WindowImpl& w, int x, int y) {
  const int s = w.scale();
  return PixelPosition{x * s, y * s};
}

WindowImpl* impl_of(gpointer data) {
  return static_cast<WindowImpl*>(data);
}

gboolean on_configure_event(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  on_loop("configure-event", [&] {
    auto w = impl_of(data)->shared_from_this();
    if (!w->alive()) return;
    int s = w->scale();
    PixelSize size{static_cast<std::uint32_t>(std::max(0, event->width * s)),
                   static_cast<std::uint32_t>(std::max(0, event->height * s))};
    // The frame's top-left as the window manager placed it, not the client
    // origin the configure event carries.
    int x = 0, y = 0;
    gtk_window_get_position(w->window, &x, &y);
    PixelPosition pos{x * s, y * s};
    if (w->last_size != size) {
      w->last_size = size;
      deliver(w, WindowResized{size});
    }
    if (w->last_position != pos) {
      w->last_position = pos;
      deliver(w, WindowMoved{pos});
    }
  });
  return FALSE;
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  on_loop("delete-event", [&] {
    auto w = impl_of(data)->shared_from_this();
    deliver(w, OtherWindowEvent::CloseRequested);
  });
  return FALSE;  // nothing prevents the close: GTK destroys the window
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  on_loop("focus-in-event",
          [&] { deliver(impl_of(data)->shared_from_this(), OtherWindowEvent::Focused); });
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  on_loop("focus-out-event",
          [&] { deliver(impl_of(data)->shared_from_this(), OtherWindowEvent::Unfocused); });
  return FALSE;
}

void on_scale_factor(GObject*, GParamSpec*, gpointer data) {
  on_loop("scale-factor", [&] {
    deliver(impl_of(data)->shared_from_this(), OtherWindowEvent::ScaleFactorChanged);
  });
}

void on_destroy(GtkWidget*, gpointer data) {
  on_loop("destroy", [&] {
    auto w = impl_of(data)->shared_from_this();
    auto app = w->app.lock();
    GtkWindow* gone = w->window;
    w->window = nullptr;
    w->content = nullptr;
    w->webview = nullptr;
    if (app) app->remove_window(w->label);
    deliver(w, OtherWindowEvent::Destroyed);
    w->handlers.clear();
    if (gone) {
      g_signal_handlers_disconnect_by_data(gone, w.get());
      g_object_unref(gone);
    }
    if (app) loop_window_destroyed(*app);
  });
}

// Drags of files onto the web view are taken by the shell and reported as
// window events: without this the engine would navigate the window to the
// dropped file. Drags from inside the page, and drags of anything but a file
// list, reach the page as usual.
GdkAtom uri_list_atom() {
  return gdk_atom_intern_static_string("text/uri-list");
}

bool is_file_drag(GdkDragContext* ctx) {
  if (gtk_drag_get_source_widget(ctx) != nullptr) return false;
  for (GList* l = gdk_drag_context_list_targets(ctx); l; l = l->next) {
    if (GDK_POINTER_TO_ATOM(l->data) == uri_list_atom()) return true;
  }
  return false;
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, guint time,
                        gpointer data) {
  if (!is_file_drag(ctx)) return FALSE;
  g_signal_stop_emission_by_name(widget, "drag-motion");
  gdk_drag_status(ctx, GDK_ACTION_COPY, time);
  on_loop("drag-motion", [&] {
    WindowImpl& w = *impl_of(data);
    if (!w.drag.data_requested) {
      w.drag.data_requested = true;
      gtk_drag_get_data(widget, ctx, uri_list_atom(), time);
    }
    file_drag_motion(w, x, y);
  });
  return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* ctx, gint, gint,
                           GtkSelectionData* selection, guint, guint time, gpointer data) {
  WindowImpl& w = *impl_of(data);
  // Only the file list the shell asked for; the page's own drags pass.
  if (!w.drag.data_requested || !is_file_drag(ctx)) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  on_loop("drag-data-received", [&] {
    std::vector<std::string> paths;
    if (gchar** uris = gtk_selection_data_get_uris(selection)) {
      for (gchar** u = uris; *u; ++u) {
        // Only local files have a path; other addresses are left out.
        if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
          paths.emplace_back(path);
          g_free(path);
        }
      }
      g_strfreev(uris);
    }
    if (file_drag_data(w, std::move(paths))) gtk_drag_finish(ctx, TRUE, FALSE, time);
  });
}

void on_drag_leave(GtkWidget* widget, GdkDragContext* ctx, guint, gpointer data) {
  if (!is_file_drag(ctx)) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  on_loop("drag-leave", [&] { file_drag_leave(*impl_of(data)); });
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, guint time,
                      gpointer data) {
  if (!is_file_drag(ctx)) return FALSE;
  g_signal_stop_emission_by_name(widget, "drag-drop");
  on_loop("drag-drop", [&] {
    WindowImpl& w = *impl_of(data);
    if (!w.drag.data_requested) {
      w.drag.data_requested = true;
      gtk_drag_get_data(widget, ctx, uri_list_atom(), time);
    }
    if (file_drag_drop(w, x, y)) gtk_drag_finish(ctx, TRUE, FALSE, time);
  });
  return TRUE;
}

std::string uri_component(std::string_view text) {
  gchar* e = g_uri_escape_string(std::string(text).c_str(), nullptr, FALSE);
  std::string out = e ? e : "";
  g_free(e);
  return out;
}

std::string start_uri(const WindowSettings& s) {
  if (s.url_kind != WindowUrlKind::AppPath) return s.url;
  std::string_view path = s.url;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return std::string(content_scheme) + "://" + std::string(content_host) + "/" +
         uri_component(path);
}

}  // namespace

void file_drag_motion(WindowImpl& w, int x, int y) {
  w.drag.position = drag_position(w, x, y);
  w.drag.leave_pending = false;
  if (w.drag.entered) {
    deliver(w.shared_from_this(), WindowFileDrag{FileDragKind::Over, {}, w.drag.position});
  }
}

bool file_drag_data(WindowImpl& w, std::vector<std::string> paths) {
  w.drag.paths = std::move(paths);
  auto self = w.shared_from_this();
  if (!w.drag.entered) {
    w.drag.entered = true;
    deliver(self, WindowFileDrag{FileDragKind::Entered, w.drag.paths, w.drag.position});
  }
  if (!w.drag.drop_pending) return false;
  WindowFileDrag dropped{FileDragKind::Dropped, std::move(w.drag.paths), w.drag.position};
  w.drag = {};
  deliver(self, dropped);
  return true;
}

void file_drag_leave(WindowImpl& w) {
  w.drag.leave_pending = true;
  std::weak_ptr<WindowImpl> weak = w.shared_from_this();
  post_to_main([weak] {
    auto p = weak.lock();
    if (!p || !p->drag.leave_pending) return;
    const bool entered = p->drag.entered;
    p->drag = {};
    if (entered) deliver(p, WindowFileDrag{FileDragKind::Left, {}, {}});
  });
}

bool file_drag_drop(WindowImpl& w, int x, int y) {
  w.drag.position = drag_position(w, x, y);
  w.drag.leave_pending = false;
  if (!w.drag.entered) {
    w.drag.drop_pending = true;
    return false;
  }
  WindowFileDrag dropped{FileDragKind::Dropped, std::move(w.drag.paths), w.drag.position};
  w.drag = {};
  deliver(w.shared_from_this(), dropped);
  return true;
}

// ---- building -------------------------------------------------------------

void set_web_view_hook(WebViewHook hook) {
  g_web_view_hook = hook;
}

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

void apply_webview_settings(WebKitWebView* view, const WindowSettings& s) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_webgl(settings, TRUE);
  webkit_settings_set_enable_webaudio(settings, TRUE);
  webkit_settings_set_enable_page_cache(settings, TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  // Developer tools stay off whatever the settings ask.
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_javascript(settings, s.javascript_disabled ? FALSE : TRUE);
  if (s.user_agent) webkit_settings_set_user_agent(settings, s.user_agent->c_str());
  apply_rendering_policy(settings);
  if (WebKitInputMethodContext* im = webkit_web_view_get_input_method_context(view))
    webkit_input_method_context_set_enable_preedit(im, FALSE);
}

}  // namespace

WebKitWebView* new_web_view(AppState& app, WebKitWebContext* context, const WindowSettings& s,
                            const std::vector<std::string>& scripts) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  gtk::bridge_prepare(app, ucm, s.label);
  gtk::add_group_page_scripts(app, ucm);
  for (const auto& script : scripts) gtk::add_page_script(ucm, script);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", ucm, nullptr));
  g_object_unref(ucm);
  apply_webview_settings(view, s);
  // What the web view's pages made goes with it.
  when_destroyed(app, GTK_WIDGET(view), "web view resources",
                 [id = gtk::bridge_view_id(view)](AppState& a) { a.resources.drop_webview(id); });
  if (g_web_view_hook) g_web_view_hook(view);
  return view;
}

Result<WindowBuilder> window_builder_from_settings(const ShellHandle& app,
                                                   const WindowSettings& settings) {
  if (settings.parent && !app.state().find_window(*settings.parent))
    return make_error("no window labelled \"" + *settings.parent + "\" to be the parent");
  return WindowBuilder(app, settings);
}

WindowBuilder& add_page_script(WindowBuilder& builder, std::string script) {
  builder.add_script(std::move(script));
  return builder;
}

Result<ShellWindow> build_window(WindowBuilder builder) {
  AppState& app = builder.app().state();
  const WindowSettings& s = builder.settings();
  if (!app.on_main_thread()) return make_error("windows are built on the main thread only");
  if (app.find_window(s.label)) return make_error("a window labelled \"" + s.label + "\" exists");
  if (!app.gtk_app) return make_error("the application has no event loop");

  auto ctx = web_context_for(app, s.incognito);
  if (!ctx) return std::move(ctx).take_error();

  auto impl = std::make_shared<WindowImpl>(app.weak_from_this(), s.label);

  GtkWidget* widget = gtk_application_window_new(app.gtk_app);
  GtkWindow* window = GTK_WINDOW(widget);
  impl->window = GTK_WINDOW(g_object_ref(window));
  gtk_window_set_accept_focus(window, s.focus && s.focusable);
  gtk_window_set_focus_on_map(window, s.focus && s.focusable);
  if (s.parent) {
    if (auto p = app.find_window(*s.parent); p && p->window)
      gtk_window_set_transient_for(window, p->window);
  }

#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(widget))) {
    GtkWidget* bar = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
    gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(bar), "menu:minimize,maximize,close");
    gtk_header_bar_set_title(GTK_HEADER_BAR(bar), s.title.c_str());
    gtk_window_set_titlebar(window, bar);
    gtk_widget_show(bar);
  }
#endif

  gtk_window_set_default_size(window, 1, 1);
  gtk_window_resize(window, std::max(1, static_cast<int>(std::lround(s.width))),
                    std::max(1, static_cast<int>(std::lround(s.height))));
  gtk_window_set_resizable(window, s.resizable);
  gtk_window_set_deletable(window, s.closable);

  if (SizeHints hints = size_hints(s); hints.flags)
    gtk_window_set_geometry_hints(window, nullptr, &hints.geometry, hints.flags);
  if (s.x && s.y)
    gtk_window_move(window, static_cast<int>(std::lround(*s.x)),
                    static_cast<int>(std::lround(*s.y)));

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  impl->content = GTK_BOX(box);
  gtk_widget_show(box);

  // Every window gets the application-wide menu: its shortcuts, and its bar
  // at the top of the content box.
  gtk::attach_window_menu(app, impl);

  gtk_window_set_title(window, s.title.c_str());
  if (s.fullscreen) gtk_window_fullscreen(window);
  if (s.maximized) gtk_window_maximize(window);
  gtk_window_set_decorated(window, s.decorations);
  gtk_window_set_keep_above(window, s.always_on_top);
  impl->always_on_top = s.always_on_top;
  impl->minimizable = s.minimizable;
  impl->maximizable = s.maximizable;
  gtk_window_set_keep_below(window, s.always_on_bottom);
  if (s.visible_on_all_workspaces) gtk_window_stick(window);
  gtk_window_set_skip_taskbar_hint(window, s.skip_taskbar);
  if (app.context) {
    if (auto icon = context_window_icon(*app.context)) {
      GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
          icon->rgba, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
          static_cast<int>(icon->height), static_cast<int>(icon->width * 4), nullptr, nullptr);
      gtk_window_set_icon(window, pixbuf);
      g_object_unref(pixbuf);
    }
  }

  WebKitWebView* view = new_web_view(app, *ctx, s, builder.page_scripts());
  GtkWidget* view_widget = GTK_WIDGET(view);
  impl->webview = view;
  app.add_window(impl);
  gtk::bridge_attach(app, view, s.label);
  if (s.drag_drop_enabled) {
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), impl.get());
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), impl.get());
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), impl.get());
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), impl.get());
  }
  gtk_box_pack_start(GTK_BOX(box), view_widget, TRUE, TRUE, 0);

  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure_event), impl.get());
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), impl.get());
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), impl.get());
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), impl.get());
  g_signal_connect(window, "notify::scale-factor", G_CALLBACK(on_scale_factor), impl.get());
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), impl.get());

  webkit_web_view_load_uri(view, start_uri(s).c_str());
  gtk_widget_show(view_widget);
  if (s.focus) gtk_widget_grab_focus(view_widget);
  if (s.visible)
    gtk_widget_show(widget);
  else
    gtk_widget_hide(widget);
  return ShellWindow(impl);
}

// ---- requests -------------------------------------------------------------

namespace {

// Main thread: applied now. Elsewhere: posted to the loop, in order.
Result<void> request(const ShellWindow& w, std::function<void(WindowImpl&)> op) {
  auto impl = shared_of(w);
  auto app = impl->app.lock();
  if (!app || app->loop_ended.load()) return make_error("the event loop has ended");
  if (app->on_main_thread()) {
    if (impl->alive()) op(*impl);
    return success();
  }
  std::weak_ptr<WindowImpl> weak = impl;
  post_to_main([weak, op = std::move(op)] {
    auto p = weak.lock();
    if (p && p->alive()) op(*p);
  });
  return success();
}

// Physical pixels to the nearest logical pixel, halves away from zero, as
// stored geometry is rounded. Kept within what the window system can take:
// X11 coordinates and sizes are 16-bit, and GDK multiplies by the scale.
double nearest_logical(std::int64_t physical, int scale) {
  return std::round(static_cast<double>(physical) / std::max(1, scale));
}

int to_logical_position(std::int64_t physical, int scale) {
  return static_cast<int>(std::clamp(nearest_logical(physical, scale),
                                     static_cast<double>(G_MINSHORT / std::max(1, scale)),
                                     static_cast<double>(G_MAXSHORT / std::max(1, scale))));
}

int to_logical_size(std::int64_t physical, int scale) {
  return static_cast<int>(std::clamp(nearest_logical(physical, scale), 1.0,
                                     static_cast<double>(G_MAXSHORT / std::max(1, scale))));
}

// Frame widths, physical pixels.
struct FrameExtents {
  long left = 0, right = 0, top = 0, bottom = 0;
};

#ifdef GDK_WINDOWING_X11
std::optional<FrameExtents> read_frame_extents(GdkDisplay* display, ::Window xid) {
  Display* xd = GDK_DISPLAY_XDISPLAY(display);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  gdk_x11_display_error_trap_push(display);
  const int status = XGetWindowProperty(
      xd, xid, gdk_x11_get_xatom_by_name_for_display(display, "_NET_FRAME_EXTENTS"), 0, 4, False,
      XA_CARDINAL, &type, &format, &count, &after, &data);
  gdk_x11_display_error_trap_pop_ignored(display);
  std::optional<FrameExtents> out;
  if (status == Success && data && type == XA_CARDINAL && format == 32 && count == 4) {
    const auto* v = reinterpret_cast<const long*>(data);  // format 32 comes as longs
    out = FrameExtents{v[0], v[1], v[2], v[3]};
  }
  if (data) XFree(data);
  return out;
}

// The window manager's frame around a toplevel, from _NET_FRAME_EXTENTS.
// Before the window is first shown the manager has not framed it yet, so it
// is asked for its estimate (_NET_REQUEST_FRAME_EXTENTS). A manager that
// supports the request answers at once when idle, but one busy framing other
// windows was seen to take over 200 ms, and a late answer would leave the
// window off-centre for good; so it gets up to a second.
std::optional<FrameExtents> x11_frame_extents(GtkWidget* widget, GdkWindow* gw) {
  GdkDisplay* display = gdk_window_get_display(gw);
  if (!GDK_IS_X11_DISPLAY(display)) return std::nullopt;
  const ::Window xid = GDK_WINDOW_XID(gw);
  if (auto known = read_frame_extents(display, xid)) return known;
  if (gtk_widget_get_mapped(widget)) return std::nullopt;
  GdkScreen* screen = gdk_window_get_screen(gw);
  if (!gdk_x11_screen_supports_net_wm_hint(
          screen, gdk_atom_intern_static_string("_NET_REQUEST_FRAME_EXTENTS")))
    return std::nullopt;

  Display* xd = GDK_DISPLAY_XDISPLAY(display);
  XEvent ask{};
  ask.xclient.type = ClientMessage;
  ask.xclient.window = xid;
  ask.xclient.message_type =
      gdk_x11_get_xatom_by_name_for_display(display, "_NET_REQUEST_FRAME_EXTENTS");
  ask.xclient.format = 32;
  XSendEvent(xd, GDK_WINDOW_XID(gdk_screen_get_root_window(screen)), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &ask);
  XFlush(xd);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  do {
    if (auto answer = read_frame_extents(display, xid)) return answer;
    g_usleep(1000);
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}
#endif

}  // namespace

// Without a known frame, the inner size.
std::pair<std::int64_t, std::int64_t> window_outer_size(WindowImpl& i) {
  GtkWidget* widget = GTK_WIDGET(i.window);
  GdkWindow* gw = gtk_widget_get_window(widget);
  const int s = i.scale();
  int width = 0, height = 0;
  gtk_window_get_size(i.window, &width, &height);
  std::int64_t outer_w = std::int64_t{width} * s;
  std::int64_t outer_h = std::int64_t{height} * s;
  if (!gw) return {outer_w, outer_h};
#ifdef GDK_WINDOWING_X11
  if (auto e = x11_frame_extents(widget, gw))
    return {outer_w + e->left + e->right, outer_h + e->top + e->bottom};
#endif
  if (gtk_widget_get_mapped(widget)) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gw, &frame);
    return {std::max<std::int64_t>(outer_w, std::int64_t{frame.width} * s),
            std::max<std::int64_t>(outer_h, std::int64_t{frame.height} * s)};
  }
  return {outer_w, outer_h};
}

namespace {

Result<WindowImpl*> query(const ShellWindow& w) {
  auto& impl = w.impl();
  auto app = impl.app.lock();
  if (!app || !app->on_main_thread()) return make_error("window queries run on the main thread");
  if (!impl.alive()) return make_error("the window is gone");
  return &impl;
}

}  // namespace

Result<void> unminimize_window(const ShellWindow& w) {
  return request(w, [](WindowImpl& i) { gtk_window_deiconify(i.window); });
}

Result<void> focus_window(const ShellWindow& w) {
  return request(w, [](WindowImpl& i) {
    // A hidden or minimized window stays as it is.
    if (!gtk_widget_get_visible(GTK_WIDGET(i.window))) return;
    if (window_state(i) & GDK_WINDOW_STATE_ICONIFIED) return;
    gtk_window_present_with_time(i.window, GDK_CURRENT_TIME);
  });
}

Result<void> make_window_visible(const ShellWindow& w) {
  return request(w, [](WindowImpl& i) { gtk_widget_show(GTK_WIDGET(i.window)); });
}

Result<void> center_window(const ShellWindow& w) {
  return request(w, [](WindowImpl& i) {
    GtkWidget* widget = GTK_WIDGET(i.window);
    gtk_widget_realize(widget);
    GdkDisplay* display = gtk_widget_get_display(widget);
    GdkWindow* gw = gtk_widget_get_window(widget);
    GdkMonitor* monitor = gw ? gdk_display_get_monitor_at_window(display, gw) : nullptr;
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) return;
    // Worked out in physical pixels, on the frame's outer size, then taken
    // to the nearest logical position the window can be moved to.
    const int s = i.scale();
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    const auto outer = window_outer_size(i);
    const std::int64_t x =
        std::int64_t{area.x} * s + (std::int64_t{area.width} * s - outer.first) / 2;
    const std::int64_t y =
        std::int64_t{area.y} * s + (std::int64_t{area.height} * s - outer.second) / 2;
    gtk_window_move(i.window, to_logical_position(x, s), to_logical_position(y, s));
  });
}

GdkWindowState window_state(WindowImpl& w) {
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w.window));
  return gw ? gdk_window_get_state(gw) : GdkWindowState(0);
}

void toggle_maximized(GtkWindow* window) {
  if (gtk_window_is_maximized(window))
    gtk_window_unmaximize(window);
  else
    gtk_window_maximize(window);
}

Result<void> maximize_window(const ShellWindow& w) {
  return request(w, [](WindowImpl& i) { gtk_window_maximize(i.window); });
}

Result<void> set_window_fullscreen(const ShellWindow& w, bool fullscreen) {
  return request(w, [fullscreen](WindowImpl& i) {
    if (fullscreen)
      gtk_window_fullscreen(i.window);
    else
      gtk_window_unfullscreen(i.window);
  });
}

Result<void> set_window_size(const ShellWindow& w, PixelSize size) {
  return request(w, [size](WindowImpl& i) {
    const int s = i.scale();
    gtk_window_resize(i.window, to_logical_size(size.width, s), to_logical_size(size.height, s));
  });
}

Result<void> set_window_position(const ShellWindow& w, PixelPosition position) {
  return request(w, [position](WindowImpl& i) {
    const int s = i.scale();
    gtk_window_move(i.window, to_logical_position(position.x, s),
                    to_logical_position(position.y, s));
  });
}

Result<bool> is_window_maximized(const ShellWindow& w) {
  auto i = query(w);
  if (!i) return std::move(i).take_error();
  return gtk_window_is_maximized((*i)->window) != FALSE;
}

Result<bool> is_window_minimized(const ShellWindow& w) {
  auto i = query(w);
  if (!i) return std::move(i).take_error();
  return (window_state(**i) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

Result<bool> is_window_fullscreen(const ShellWindow& w) {
  auto i = query(w);
  if (!i) return std::move(i).take_error();
  return (window_state(**i) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

Result<double> window_scale_factor(const ShellWindow& w) {
  auto i = query(w);
  if (!i) return std::move(i).take_error();
  return static_cast<double>((*i)->scale());
}

void subscribe_window_events(const ShellWindow& w,
                             std::function<void(const ShellWindowEvent&)> handler) {
  // Always through the loop's queue, so a handler never sees an event of the
  // pass that subscribed it.
  std::weak_ptr<WindowImpl> weak = shared_of(w);
  post_to_main([weak, handler = std::move(handler)]() mutable {
    if (auto p = weak.lock(); p && p->alive()) p->handlers.push_back(std::move(handler));
  });
}

}  // namespace shell
