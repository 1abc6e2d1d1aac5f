// The "webview" command group: querying and controlling web views. A
// command acts on the web view named by its "label" argument, or on the
// calling web view; positions and sizes are physical pixels.

#include <gtk/gtkunixprint.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "app/app_state.hpp"
#include "app/when_destroyed.hpp"
#include "bridge/bridge.hpp"
#include "groups/command_group.hpp"
#include "shell/app.hpp"
#include "shell/guarded.hpp"
#include "shell/limits.hpp"
#include "shell/main_thread.hpp"
#include "web/web_context.hpp"
#include "window/window_control.hpp"

namespace shell::gtk {

namespace {

using Json = nlohmann::json;

// A web view added to an existing window, drawn over the window's own.
struct ChildView {
  WebKitWebView* view = nullptr;  // borrowed: the window's widget tree owns it
  std::weak_ptr<WindowImpl> window;
  std::string window_label;
};

// The web view a call is about.
struct Target {
  std::string label;
  std::string window_label;
  WebKitWebView* view = nullptr;
  bool child = false;
};

class WebviewGroup;
WebviewGroup* group_of(AppState& app);

class WebviewGroup final : public CommandGroup {
 public:
  std::string_view name() const override { return "webview"; }
  void handle(GroupCall& call) override;

  bool taken(const std::string& label) const { return m_children.contains(label); }
  std::size_t count() const { return m_children.size(); }
  void forget(const std::string& label) { m_children.erase(label); }

 private:
  std::optional<Target> target(GroupCall& call);
  void get_all(GroupCall& call);
  void create_webview(GroupCall& call);
  // A command on the web view the call is about, once it is found and
  // not being destroyed.
  template <auto Run>
  static void on_view(WebviewGroup& group, GroupCall& call) {
    auto t = group.target(call);
    if (!t) return;
    if (gtk_widget_in_destruction(GTK_WIDGET(t->view)))
      return call.reject("web view " + t->label + " is being destroyed");
    Run(call, *t);
  }
  // Moves or sizes a web view added to a window, from {x, y} or
  // {width, height} in physical pixels.
  enum class Place : std::uint8_t { Position, Size };
  static void place(GroupCall& call, const Target& t, Place what);

  std::map<std::string, ChildView> m_children;
};

WebviewGroup* group_of(AppState& app) {
  return dynamic_cast<WebviewGroup*>(find_group(app, "webview"));
}

std::optional<Target> WebviewGroup::target(GroupCall& call) {
  const Json label = arg_value(call, "label");
  Target t;
  if (label.is_null()) {
    if (!call.webview) {
      call.reject("the calling web view is gone");
      return std::nullopt;
    }
    t.label = call.webview_label;
    t.view = call.webview;
    if (auto it = m_children.find(t.label); it != m_children.end()) {
      t.child = true;
      t.window_label = it->second.window_label;
    } else {
      t.window_label = t.label;
    }
    return t;
  }
  if (!label.is_string()) {
    reject_arg(call, "label", "expected a web view label (a string)");
    return std::nullopt;
  }
  t.label = label.get<std::string>();
  if (auto it = m_children.find(t.label); it != m_children.end()) {
    t.view = it->second.view;
    t.window_label = it->second.window_label;
    t.child = true;
  } else if (auto w = call.app.find_window(t.label)) {
    t.view = w->webview;
    t.window_label = w->label;
  }
  if (!t.view) {
    call.reject("web view not found: " + t.label);
    return std::nullopt;
  }
  return t;
}

void WebviewGroup::get_all(GroupCall& call) {
  std::vector<std::pair<std::string, std::string>> found;
  for (const auto& [label, w] : call.app.windows())
    if (w->alive() && w->webview) found.emplace_back(label, label);
  for (const auto& [label, child] : m_children) found.emplace_back(label, child.window_label);
  std::sort(found.begin(), found.end());
  Json out = Json::array();
  for (const auto& [label, window] : found)
    out.push_back({{"label", label}, {"windowLabel", window}});
  call.resolve(out);
}

int scale_of(WebKitWebView* view) {
  const int s = gtk_widget_get_scale_factor(GTK_WIDGET(view));
  return s > 0 ? s : 1;
}

Json view_position(WebKitWebView* view) {
  GtkWidget* widget = GTK_WIDGET(view);
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  int x = 0, y = 0;
  if (top && top != widget) gtk_widget_translate_coordinates(widget, top, 0, 0, &x, &y);
  const int s = scale_of(view);
  return position_json(std::int64_t{x} * s, std::int64_t{y} * s);
}

Json view_size(WebKitWebView* view) {
  GtkAllocation a;
  gtk_widget_get_allocation(GTK_WIDGET(view), &a);
  const int s = scale_of(view);
  return size_json(std::int64_t{std::max(a.width, 0)} * s, std::int64_t{std::max(a.height, 0)} * s);
}

// A web view's print dialog. It runs on the application's loop, not a loop
// of its own, so other windows stay usable and closable while it is open;
// it belongs to its web view, and goes when the web view goes: a Print
// pressed afterwards cannot reach a page that is gone.
constexpr const char* k_print_dialog = "velloran-print-dialog";

void on_print_response(GtkDialog* dialog, gint response, gpointer data) {
  guarded("print dialog", [&] {
    auto* op = WEBKIT_PRINT_OPERATION(data);
    if (response == GTK_RESPONSE_OK) {
      auto* unix_dialog = GTK_PRINT_UNIX_DIALOG(dialog);
      GtkPrintSettings* settings = gtk_print_unix_dialog_get_settings(unix_dialog);
      if (GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(unix_dialog))
        gtk_print_settings_set_printer(settings, gtk_printer_get_name(printer));
      webkit_print_operation_set_print_settings(op, settings);
      g_object_unref(settings);
      webkit_print_operation_set_page_setup(op, gtk_print_unix_dialog_get_page_setup(unix_dialog));
      // The operation lives until the engine has finished with it; the
      // engine lets go of a web view destroyed meanwhile.
      g_object_ref(op);
      g_signal_connect(
          op, "finished",
          G_CALLBACK(+[](WebKitPrintOperation* done, gpointer) { g_object_unref(done); }), nullptr);
      webkit_print_operation_print(op);
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
  });
}

void print_view(GroupCall& call, WebKitWebView* view) {
  call.resolve(nullptr);
  // One dialog a web view: asked again, the open one comes forward.
  if (auto* open = g_object_get_data(G_OBJECT(view), k_print_dialog)) {
    gtk_window_present(GTK_WINDOW(open));
    return;
  }
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWindow* parent = GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
  GtkWidget* dialog = gtk_print_unix_dialog_new(nullptr, parent);
  auto* unix_dialog = GTK_PRINT_UNIX_DIALOG(dialog);
  gtk_print_unix_dialog_set_embed_page_setup(unix_dialog, TRUE);
  gtk_print_unix_dialog_set_manual_capabilities(
      unix_dialog,
      GtkPrintCapabilities(GTK_PRINT_CAPABILITY_NUMBER_UP | GTK_PRINT_CAPABILITY_NUMBER_UP_LAYOUT |
                           GTK_PRINT_CAPABILITY_PAGE_SET | GTK_PRINT_CAPABILITY_REVERSE |
                           GTK_PRINT_CAPABILITY_COPIES | GTK_PRINT_CAPABILITY_COLLATE |
                           GTK_PRINT_CAPABILITY_SCALE));
  WebKitPrintOperation* op = webkit_print_operation_new(view);
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(on_print_response), op,
      [](gpointer p, GClosure*) { g_object_unref(p); }, GConnectFlags(0));

  // The web view knows its dialog while it is open, and takes it along when
  // it is destroyed.
  g_object_set_data(G_OBJECT(view), k_print_dialog, dialog);
  g_signal_connect_object(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer v) {
                            g_object_set_data(G_OBJECT(v), k_print_dialog, nullptr);
                          }),
                          view, GConnectFlags(0));
  g_signal_connect_object(view, "destroy", G_CALLBACK(gtk_widget_destroy), dialog,
                          G_CONNECT_SWAPPED);
  gtk_widget_show(dialog);
}

void clear_browsing_data(GroupCall& call, WebKitWebView* view) {
  WebKitWebsiteDataManager* manager =
      webkit_web_context_get_website_data_manager(webkit_web_view_get_context(view));
  // Only the engine's own site data: the application's files in the same
  // folder (app_data.json) are not the engine's and stay.
  auto* reply = new Reply(std::move(call.call.reply));
  webkit_website_data_manager_clear(
      manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Reply> held(static_cast<Reply*>(data));
        GError* error = nullptr;
        if (webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result,
                                                     &error)) {
          held->resolve(nullptr);
        } else {
          held->reject(std::string("the browsing data could not be cleared: ") +
                       (error ? error->message : "unknown error"));
          g_clear_error(&error);
        }
      },
      reply);
}

void set_background(GroupCall& call, WebKitWebView* view) {
  const Json value = arg_value(call, "value");
  GdkRGBA rgba{1, 1, 1, 1};  // the engine's own page background
  if (!value.is_null()) {
    bool ok = value.is_array() && (value.size() == 3 || value.size() == 4);
    double c[4] = {255, 255, 255, 255};
    for (std::size_t i = 0; ok && i < value.size(); ++i) {
      ok = value[i].is_number_unsigned() && value[i].get<std::uint64_t>() <= 255;
      if (ok) c[i] = static_cast<double>(value[i].get<std::uint64_t>());
    }
    if (!ok) {
      reject_arg(call, "value", "expected [r, g, b] or [r, g, b, a], each 0 to 255, or null");
      return;
    }
    rgba = GdkRGBA{c[0] / 255, c[1] / 255, c[2] / 255, c[3] / 255};
  }
  webkit_web_view_set_background_color(view, &rgba);
  call.resolve(nullptr);
}

void set_zoom(GroupCall& call, WebKitWebView* view) {
  auto zoom = arg_f64(call, "value");
  if (!zoom) return;
  if (!std::isfinite(*zoom) || *zoom <= 0) {
    reject_arg(call, "value", "expected a zoom factor greater than 0");
    return;
  }
  webkit_web_view_set_zoom_level(view, *zoom);
  call.resolve(nullptr);
}

void focus_view(GroupCall& call, WebKitWebView* view) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (GTK_IS_WINDOW(top) && gtk_widget_get_visible(top))
    gtk_window_present_with_time(GTK_WINDOW(top), GDK_CURRENT_TIME);
  gtk_widget_grab_focus(GTK_WIDGET(view));
  call.resolve(nullptr);
}

std::optional<std::pair<double, double>> pair_arg(GroupCall& call, const char* a, const char* b,
                                                  bool positive) {
  const Json value = arg_value(call, "value");
  auto read = [&](const char* key) -> std::optional<double> {
    const auto it = value.is_object() ? value.find(key) : value.end();
    if (it == value.end() || !it->is_number() || !std::isfinite(it->get<double>())) return {};
    const double d = it->get<double>();
    if (positive && d < 1) return {};
    if (std::fabs(d) > static_cast<double>(k_max_webview_geometry)) return {};
    return d;
  };
  const auto first = read(a);
  const auto second = read(b);
  if (!first || !second) {
    reject_arg(call, "value",
               std::string("expected {") + a + ", " + b + "} in physical pixels" +
                   (positive ? ", each at least 1" : ""));
    return std::nullopt;
  }
  return std::make_pair(*first, *second);
}

// Where a web view added to a window lies in the window's overlay, logical
// pixels. The overlay gives it exactly this rectangle, whatever the page's
// own size asks for.
struct Placement {
  int x = 0, y = 0, width = 1, height = 1;
};
constexpr const char* k_placement = "velloran-placement";

Placement& placement_of(WebKitWebView* view) {
  auto* p = static_cast<Placement*>(g_object_get_data(G_OBJECT(view), k_placement));
  if (!p) {
    p = new Placement;
    g_object_set_data_full(G_OBJECT(view), k_placement, p,
                           [](gpointer d) { delete static_cast<Placement*>(d); });
  }
  return *p;
}

gboolean on_child_position(GtkOverlay*, GtkWidget* child, GdkRectangle* allocation, gpointer) {
  const auto* p = static_cast<const Placement*>(g_object_get_data(G_OBJECT(child), k_placement));
  if (!p) return FALSE;
  // Asked for, though not followed: GTK allocates only measured widgets.
  gtk_widget_get_preferred_size(child, nullptr, nullptr);
  *allocation = GdkRectangle{p->x, p->y, p->width, p->height};
  return TRUE;
}

int logical_position(double physical, int scale) {
  return std::max(0, static_cast<int>(std::lround(physical / scale)));
}

int logical_size(double physical, int scale) {
  return std::max(1, static_cast<int>(std::lround(physical / scale)));
}

void WebviewGroup::place(GroupCall& call, const Target& t, Place what) {
  const bool move = what == Place::Position;
  if (!t.child) {
    call.reject("web view " + t.label + " fills its window: " + (move ? "move" : "resize") +
                " the window instead");
    return;
  }
  auto p = move ? pair_arg(call, "x", "y", false) : pair_arg(call, "width", "height", true);
  if (!p) return;
  const int s = scale_of(t.view);
  Placement& placement = placement_of(t.view);
  if (move) {
    placement.x = logical_position(p->first, s);
    placement.y = logical_position(p->second, s);
  } else {
    placement.width = logical_size(p->first, s);
    placement.height = logical_size(p->second, s);
  }
  gtk_widget_queue_resize(GTK_WIDGET(t.view));
  call.resolve(nullptr);
}

std::string start_uri(const WindowSettings& s) {
  if (s.url_kind != WindowUrlKind::AppPath) return s.url;
  std::string_view path = s.url;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  gchar* e = g_uri_escape_string(std::string(path).c_str(), nullptr, FALSE);
  std::string out = std::string(content_scheme) + "://localhost/" + (e ? e : "");
  g_free(e);
  return out;
}

// The overlay over the window's own web view, made on first use, that
// holds the web views added to the window.
GtkOverlay* overlay_of(WindowImpl& w) {
  GtkWidget* main_view = GTK_WIDGET(w.webview);
  GtkWidget* parent = gtk_widget_get_parent(main_view);
  if (GTK_IS_OVERLAY(parent)) return GTK_OVERLAY(parent);
  GtkWidget* overlay = gtk_overlay_new();
  g_object_ref(main_view);
  gtk_container_remove(GTK_CONTAINER(parent), main_view);
  gtk_container_add(GTK_CONTAINER(overlay), main_view);
  g_object_unref(main_view);
  g_signal_connect(overlay, "get-child-position", G_CALLBACK(on_child_position), nullptr);
  gtk_box_pack_start(w.content, overlay, TRUE, TRUE, 0);
  gtk_widget_show(overlay);
  return GTK_OVERLAY(overlay);
}

void WebviewGroup::create_webview(GroupCall& call) {
  const Json window_label = arg_value(call, "windowLabel");
  if (!window_label.is_string()) {
    reject_arg(call, "windowLabel", "expected the label of the window to hold the web view");
    return;
  }
  auto w = call.app.find_window(window_label.get<std::string>());
  if (!w || !w->alive() || !w->webview || !w->content) {
    call.reject("window not found: " + window_label.get<std::string>());
    return;
  }
  const Json options = arg_value(call, "options");
  if (options.is_object()) {
    for (const auto& [key, v] : options.items()) {
      if (key != "label" && key != "url" && key != "x" && key != "y" && key != "width" &&
          key != "height") {
        call.reject("unknown web view option `" + key + "`");
        return;
      }
    }
  }
  auto settings = settings_from_options(options);
  if (!settings) return call.reject(settings.error().message);
  if (auto r = check_new_label(call.app, settings->label); !r)
    return call.reject(r.error().message);
  if (auto r = check_page_made_count(call.app); !r) return call.reject(r.error().message);
  auto ctx = page_web_context(call.app);
  if (!ctx) return call.reject(ctx.error().message);

  auto* view = new_web_view(call.app, *ctx, *settings);
  GtkWidget* widget = GTK_WIDGET(view);
  bridge_attach(call.app, view, settings->label);

  // Options are logical pixels already.
  Placement& at = placement_of(view);
  at.x = logical_position(settings->x.value_or(0), 1);
  at.y = logical_position(settings->y.value_or(0), 1);
  at.width = logical_size(settings->width, 1);
  at.height = logical_size(settings->height, 1);
  gtk_overlay_add_overlay(overlay_of(*w), widget);

  m_children[settings->label] = ChildView{view, w, w->label};
  when_destroyed(call.app, widget, "added web view", [label = settings->label](AppState& app) {
    if (auto* group = group_of(app)) group->forget(label);
  });

  webkit_web_view_load_uri(view, start_uri(*settings).c_str());
  gtk_widget_show(widget);
  call.resolve(nullptr);
}

void WebviewGroup::handle(GroupCall& call) {
  using View = const Target&;
  static const GroupCommand<WebviewGroup> k_commands[] = {
      {"get_all_webviews", by_member<&WebviewGroup::get_all>},
      {"create_webview", by_member<&WebviewGroup::create_webview>},
      {"create_webview_window",
       [](WebviewGroup&, GroupCall& c) {
         auto window = create_window_from_options(c.app, arg_value(c, "options"));
         if (!window) return c.reject(window.error().message);
         c.resolve(nullptr);
       }},
      {"webview_position", on_view<[](GroupCall& c, View t) { c.resolve(view_position(t.view)); }>},
      {"webview_size", on_view<[](GroupCall& c, View t) { c.resolve(view_size(t.view)); }>},
      // The engine's developer extras stay off: no inspector opens, in any window.
      {"internal_toggle_devtools", on_view<[](GroupCall& c, View) { c.resolve(nullptr); }>},
      {"print", on_view<[](GroupCall& c, View t) { print_view(c, t.view); }>},
      {"set_webview_background_color",
       on_view<[](GroupCall& c, View t) { set_background(c, t.view); }>},
      {"set_webview_focus", on_view<[](GroupCall& c, View t) { focus_view(c, t.view); }>},
      {"set_webview_position", on_view<[](GroupCall& c, View t) { place(c, t, Place::Position); }>},
      {"set_webview_size", on_view<[](GroupCall& c, View t) { place(c, t, Place::Size); }>},
      {"set_webview_zoom", on_view<[](GroupCall& c, View t) { set_zoom(c, t.view); }>},
      {"clear_all_browsing_data",
       on_view<[](GroupCall& c, View t) { clear_browsing_data(c, t.view); }>},
  };
  answer_from(k_commands, *this, call);
}

}  // namespace

bool child_webview_label_taken(AppState& app, const std::string& label) {
  auto* group = group_of(app);
  return group != nullptr && group->taken(label);
}

std::size_t child_webview_count(AppState& app) {
  auto* group = group_of(app);
  return group != nullptr ? group->count() : 0;
}

std::unique_ptr<CommandGroup> make_webview_group() {
  return std::make_unique<WebviewGroup>();
}

}  // namespace shell::gtk
