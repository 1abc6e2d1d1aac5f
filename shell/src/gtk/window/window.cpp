// Windows, their web views and the window requests and queries.

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "app/app_state.hpp"
#include "app/context_access.hpp"
#include "app/loop.hpp"
#include "app/when_destroyed.hpp"
#include "bridge/bridge.hpp"
#include "groups/command_group.hpp"
#include "menu/menu.hpp"
#include "shell/main_thread.hpp"
#include "web/rendering_probe.hpp"
#include "web/web_context.hpp"
#include "web/web_process.hpp"
#include "window/window_impl.hpp"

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

void deliver(const std::shared_ptr<WindowImpl>& w, const ShellWindowEvent& event) {
  deliver_window_event(w, event);
}

PixelPosition drag_position(const WindowImpl& w, int x, int y) {
  const int s = w.scale();
  return PixelPosition{x * s, y * s};
}

WindowImpl* impl_of(gpointer data) {
  return static_cast<WindowImpl*>(data);
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  guarded("delete-event", [&] {
    auto w = impl_of(data)->shared_from_this();
    report_now(*w);
    deliver(w, OtherWindowEvent::CloseRequested);
  });
  return FALSE;  // nothing prevents the close: GTK destroys the window
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  guarded("focus-in-event",
          [&] { deliver(impl_of(data)->shared_from_this(), OtherWindowEvent::Focused); });
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  guarded("focus-out-event",
          [&] { deliver(impl_of(data)->shared_from_this(), OtherWindowEvent::Unfocused); });
  return FALSE;
}

void on_scale_factor(GObject*, GParamSpec*, gpointer data) {
  guarded("scale-factor", [&] {
    deliver(impl_of(data)->shared_from_this(), OtherWindowEvent::ScaleFactorChanged);
  });
}

void on_destroy(GtkWidget*, gpointer data) {
  guarded("destroy", [&] {
    auto w = impl_of(data)->shared_from_this();
    end_frame_wait(*w);
    auto app = w->app.lock();
    if (app) app->remove_window(w->label);
    GtkWindow* gone = w->window;
    w->window = nullptr;
    w->content = nullptr;
    w->webview = nullptr;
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
  guarded("drag-motion", [&] {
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
  guarded("drag-data-received", [&] {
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
  guarded("drag-leave", [&] { file_drag_leave(*impl_of(data)); });
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, guint time,
                      gpointer data) {
  if (!is_file_drag(ctx)) return FALSE;
  g_signal_stop_emission_by_name(widget, "drag-drop");
  guarded("drag-drop", [&] {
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

void deliver_window_event(const std::shared_ptr<WindowImpl>& w, const ShellWindowEvent& event) {
  auto app = w->app.lock();
  if (!app) return;
  loop_deliver_window_event(*app, ShellWindow(w), event);
  // Copy: a handler may subscribe another one.
  auto handlers = w->handlers;
  for (auto& h : handlers) guarded("window event handler", [&] { h(event); });
}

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

namespace {

// Given to the web view when it is made: a setting changed afterwards would
// reach a web process that other pages' views share while it runs them.
WebKitSettings* new_webview_settings(const WindowSettings& s) {
  WebKitSettings* settings = webkit_settings_new();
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
  return settings;
}

}  // namespace

WebKitWebView* new_web_view(AppState& app, WebKitWebContext* context, const WindowSettings& s,
                            const std::vector<std::string>& scripts) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  gtk::bridge_prepare(app, ucm, s.label);
  gtk::add_group_page_scripts(app, ucm);
  for (const auto& script : scripts) gtk::add_page_script(ucm, script);
  WebKitSettings* settings = new_webview_settings(s);
  WebKitWebView* view = new_engine_view(context, ucm, settings);
  g_object_unref(settings);
  g_object_unref(ucm);
  if (WebKitInputMethodContext* im = webkit_web_view_get_input_method_context(view))
    webkit_input_method_context_set_enable_preedit(im, FALSE);
  show_process_end(view, s.label);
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

#ifdef GDK_WINDOWING_WAYLAND
namespace {

// The toolkit names a Wayland window after the program's file; the id is
// set once the window's surface has its role, when it is mapped.
void name_wayland_application(GtkWindow* window, std::string id) {
  g_signal_connect_data(
      window, "map", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
        if (GdkWindow* gw = gtk_widget_get_window(widget); gw && GDK_IS_WAYLAND_WINDOW(gw))
          gdk_wayland_window_set_application_id(gw, static_cast<std::string*>(data)->c_str());
      }),
      new std::string(std::move(id)),
      [](gpointer data, GClosure*) { delete static_cast<std::string*>(data); }, G_CONNECT_AFTER);
}

}  // namespace
#endif

Result<ShellWindow> build_window(WindowBuilder builder) {
  return build_window(std::move(builder), false);
}

Result<ShellWindow> build_window(WindowBuilder builder, bool page_made) {
  AppState& app = builder.app().state();
  const WindowSettings& s = builder.settings();
  if (!app.on_main_thread()) return make_error("windows are built on the main thread only");
  if (app.find_window(s.label)) return make_error("a window labelled \"" + s.label + "\" exists");
  if (!app.gtk_app) return make_error("the application has no event loop");

  auto ctx = page_made ? page_web_context(app) : web_context_for(app, s.incognito);
  if (!ctx) return std::move(ctx).take_error();

  auto impl = std::make_shared<WindowImpl>(app.weak_from_this(), s.label);
  impl->page_made = page_made;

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
    // A compositor finds the window's icon and name in the desktop entry
    // named for its application id.
    if (app.context) name_wayland_application(window, context_identifier(*app.context));
  }
#endif

  init_window_geometry(*impl, s);
  gtk_window_set_resizable(window, s.resizable);
  gtk_window_set_deletable(window, s.closable);
  if (s.x && s.y)
    place_window(*impl, static_cast<int>(std::lround(*s.x)), static_cast<int>(std::lround(*s.y)),
                 false);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  impl->content = GTK_BOX(box);
  gtk_widget_show(box);

  // Every window gets the application-wide menu: its shortcuts, and its bar
  // at the top of the content box.
  gtk::attach_window_menu(app, impl);

  gtk_window_set_title(window, s.title.c_str());
  if (s.fullscreen) request_fullscreen(*impl, true);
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

  init_window_frame(*impl);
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

// Main thread: applied now, or after a placement waiting for the window
// manager. Elsewhere: posted to the loop, in order.
Result<void> request(const ShellWindow& w, std::function<void(WindowImpl&)> op) {
  auto impl = shared_of(w);
  auto app = impl->app.lock();
  if (!app || app->loop_ended.load()) return make_error("the event loop has ended");
  if (app->on_main_thread()) {
    if (impl->alive()) run_in_order(*impl, std::move(op));
    return success();
  }
  std::weak_ptr<WindowImpl> weak = impl;
  post_to_main([weak, op = std::move(op)] {
    auto p = weak.lock();
    if (p && p->alive()) run_in_order(*p, op);
  });
  return success();
}

}  // namespace

void run_in_order(WindowImpl& w, std::function<void(WindowImpl&)> op) {
  if (w.placing) {
    w.waiting_requests.push_back(std::move(op));
    return;
  }
  op(w);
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
  return request(w, centre_window);
}

GdkWindowState window_state(WindowImpl& w) {
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w.window));
  return gw ? gdk_window_get_state(gw) : GdkWindowState(0);
}

void toggle_fullscreen(WindowImpl& w) {
  run_in_order(w, [](WindowImpl& i) {
    request_fullscreen(i, !(window_state(i) & GDK_WINDOW_STATE_FULLSCREEN));
  });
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
  return request(w, [fullscreen](WindowImpl& i) { request_fullscreen(i, fullscreen); });
}

Result<void> set_window_size(const ShellWindow& w, PixelSize size) {
  return request(w, [size](WindowImpl& i) {
    const int s = i.scale();
    resize_content(i, to_logical_size(size.width, s), to_logical_size(size.height, s));
  });
}

Result<void> set_window_position(const ShellWindow& w, PixelPosition position) {
  return request(w, [position](WindowImpl& i) {
    const int s = i.scale();
    place_window(i, to_logical_position(position.x, s), to_logical_position(position.y, s), true);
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
