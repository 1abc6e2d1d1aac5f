#include "window/window_control.hpp"

#include <gdk/gdk.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string_view>
#include <vector>

#include "app/app_state.hpp"
#include "image/image.hpp"
#include "image/pixbuf.hpp"
#include "shell/app.hpp"
#include "shell/main_thread.hpp"
#include "shell/url.hpp"

namespace shell::gtk {

namespace {

GdkDisplay* display_of(WindowImpl& w) {
  return gtk_widget_get_display(GTK_WIDGET(w.window));
}

int monitor_scale(GdkMonitor* m) {
  const int s = m ? gdk_monitor_get_scale_factor(m) : 1;
  return s > 0 ? s : 1;
}

// The scale that maps the screen's logical coordinates to device pixels;
// GDK uses one for the whole X screen.
int screen_scale(GdkDisplay* display) {
  GdkMonitor* m = gdk_display_get_primary_monitor(display);
  if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
  return monitor_scale(m);
}

nlohmann::json rect_json(const GdkRectangle& r, int s) {
  return {{"position", position_json(std::int64_t{r.x} * s, std::int64_t{r.y} * s)},
          {"size", size_json(std::int64_t{r.width} * s, std::int64_t{r.height} * s)}};
}

}  // namespace

std::shared_ptr<WindowImpl> target_window(GroupCall& call) {
  const nlohmann::json label = arg_value(call, "label");
  std::shared_ptr<WindowImpl> w;
  std::string name;
  if (label.is_null()) {
    w = call.window.lock();
    if (!w) {
      call.reject("the calling window is gone");
      return nullptr;
    }
    name = w->label;
  } else if (!label.is_string()) {
    reject_arg(call, "label", "expected a window label (a string)");
    return nullptr;
  } else {
    name = label.get<std::string>();
    w = call.app.find_window(name);
    if (!w) {
      call.reject("window not found: " + name);
      return nullptr;
    }
  }
  if (!w->alive()) {
    call.reject("window " + name + " is being destroyed");
    return nullptr;
  }
  return w;
}

nlohmann::json position_json(std::int64_t x, std::int64_t y) {
  return {{"x", x}, {"y", y}};
}

nlohmann::json size_json(std::int64_t width, std::int64_t height) {
  return {{"width", width}, {"height", height}};
}

std::pair<std::int64_t, std::int64_t> outer_position(WindowImpl& w) {
  // Wayland tells a program nothing of where its window is.
  if (on_wayland(w)) return {0, 0};
  const int s = w.scale();
  int x = 0, y = 0;
  gtk_window_get_position(w.window, &x, &y);
  return {std::int64_t{x} * s, std::int64_t{y} * s};
}

std::pair<std::int64_t, std::int64_t> inner_position(WindowImpl& w) {
  if (on_wayland(w)) return {0, 0};
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w.window));
  if (!gw || !gtk_widget_get_mapped(GTK_WIDGET(w.window))) return outer_position(w);
  const int s = w.scale();
  int x = 0, y = 0;
  gdk_window_get_origin(gw, &x, &y);
  return {std::int64_t{x} * s, std::int64_t{y} * s};
}

std::pair<std::int64_t, std::int64_t> inner_size(WindowImpl& w) {
  const int s = w.scale();
  int width = 0, height = 0;
  gtk_window_get_size(w.window, &width, &height);
  return {std::int64_t{width} * s, std::int64_t{height} * s};
}

nlohmann::json monitor_json(GdkMonitor* monitor) {
  if (!monitor) return nullptr;
  const int s = monitor_scale(monitor);
  GdkRectangle geometry, work;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  const char* model = gdk_monitor_get_model(monitor);
  return {{"name", model ? model : ""},
          {"position", position_json(std::int64_t{geometry.x} * s, std::int64_t{geometry.y} * s)},
          {"size", size_json(std::int64_t{geometry.width} * s, std::int64_t{geometry.height} * s)},
          {"workArea", rect_json(work, s)},
          {"scaleFactor", static_cast<double>(s)}};
}

nlohmann::json all_monitors_json() {
  nlohmann::json out = nlohmann::json::array();
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
    out.push_back(monitor_json(gdk_display_get_monitor(display, i)));
  return out;
}

nlohmann::json primary_monitor_json() {
  GdkDisplay* display = gdk_display_get_default();
  return display ? monitor_json(gdk_display_get_primary_monitor(display)) : nullptr;
}

nlohmann::json window_monitor_json(WindowImpl& w) {
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w.window));
  if (!gw) return nullptr;
  return monitor_json(gdk_display_get_monitor_at_window(display_of(w), gw));
}

nlohmann::json monitor_at_json(double x, double y) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return nullptr;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    const int s = monitor_scale(m);
    GdkRectangle g;
    gdk_monitor_get_geometry(m, &g);
    const double left = double(g.x) * s, top = double(g.y) * s;
    if (x >= left && y >= top && x < left + double(g.width) * s && y < top + double(g.height) * s)
      return monitor_json(m);
  }
  return nullptr;
}

nlohmann::json cursor_position_json() {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return position_json(0, 0);
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  const int s = screen_scale(display);
  return position_json(std::int64_t{x} * s, std::int64_t{y} * s);
}

std::string window_theme(WindowImpl& w) {
  GtkSettings* settings = gtk_settings_get_for_screen(gtk_widget_get_screen(GTK_WIDGET(w.window)));
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
               &theme, nullptr);
  std::string name = theme ? theme : "";
  g_free(theme);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return prefer_dark || name.find("dark") != std::string::npos ? "dark" : "light";
}

void apply_wm_functions(WindowImpl& w) {
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w.window));
  if (!gw) return;
  int functions = GDK_FUNC_MOVE;
  if (gtk_window_get_resizable(w.window)) functions |= GDK_FUNC_RESIZE;
  if (w.minimizable) functions |= GDK_FUNC_MINIMIZE;
  if (w.maximizable) functions |= GDK_FUNC_MAXIMIZE;
  if (gtk_window_get_deletable(w.window)) functions |= GDK_FUNC_CLOSE;
  gdk_window_set_functions(gw, GdkWMFunction(functions));
}

namespace {

// A window manager shows an icon at 256 pixels at most. A larger one would
// be written to _NET_WM_ICON on the loop, a long a pixel (a 4096-pixel side
// is 128 MiB): the image worker cuts it down first, keeping its shape.
constexpr int k_window_icon_side = 256;

GdkPixbuf* fit_window_icon(GdkPixbuf* icon) {
  const int width = gdk_pixbuf_get_width(icon), height = gdk_pixbuf_get_height(icon);
  const int side = std::max(width, height);
  if (side <= k_window_icon_side) return icon;
  const auto fit = [side](int length) {
    return std::max(1, static_cast<int>(std::lround(double(length) * k_window_icon_side / side)));
  };
  GdkPixbuf* small = gdk_pixbuf_scale_simple(icon, fit(width), fit(height), GDK_INTERP_BILINEAR);
  g_object_unref(icon);
  return small;
}

// Runs `make` on the image worker and hands its icon, fitted, to `done` on
// the loop.
void icon_beside_loop(std::function<Result<GdkPixbuf*>()> make,
                      std::function<void(Result<GdkPixbuf*>)> done) {
  auto job = [make = std::move(make), done]() mutable {
    Result<GdkPixbuf*> icon = make();
    if (icon) icon = fit_window_icon(*icon);
    post_to_main(
        [done = std::move(done), icon = std::move(icon)]() mutable { done(std::move(icon)); });
  };
  if (!run_on_image_worker(std::move(job)))
    done(make_error("the icon could not be read: no thread could be started for it"));
}

}  // namespace

void icon_from_value(const nlohmann::json& value, std::function<void(Result<GdkPixbuf*>)> done) {
  if (value.is_object()) {
    const auto w = value.find("width");
    const auto h = value.find("height");
    const auto rgba = value.find("rgba");
    if (w == value.end() || h == value.end() || rgba == value.end() || !w->is_number_unsigned() ||
        !h->is_number_unsigned())
      return done(make_error("an RGBA icon needs `rgba`, `width` and `height`"));
    const auto width = w->get<std::uint64_t>();
    const auto height = h->get<std::uint64_t>();
    if (width == 0 || height == 0 || width > k_max_window_icon_side ||
        height > k_max_window_icon_side)
      return done(make_error("the icon's width and height must be 1 to 4096"));
    auto pixels = byte_list(&*rgba);
    if (!pixels) return done(make_error("expected a list of bytes"));
    if (pixels->size() != width * height * 4)
      return done(make_error("the icon's RGBA data must hold width x height x 4 bytes"));
    return icon_beside_loop(
        [pixels = std::move(*pixels), width, height]() -> Result<GdkPixbuf*> {
          return pixbuf_from_rgba(pixels, width, height);
        },
        std::move(done));
  }

  auto file = byte_list(&value);
  if (!file) return done(make_error("an icon is a list of image-file bytes or an RGBA object"));
  if (file->empty()) return done(make_error("the icon's image file is empty"));
  icon_beside_loop(
      [file = std::move(*file)]() -> Result<GdkPixbuf*> {
        // The image group's decoder asks for the size before it decodes
        // anything: a larger icon is refused unread.
        bool too_large = false;
        auto image = decode_image(file, [&](std::uint64_t width, std::uint64_t height) {
          too_large = width > k_max_window_icon_side || height > k_max_window_icon_side;
          return too_large ? make_error("too large") : any_budget(width, height);
        });
        if (too_large) return make_error("the icon's width and height must be 1 to 4096");
        if (!image) return make_error("the icon could not be read: " + image.error().message);
        return pixbuf_from_rgba((*image)->rgba, (*image)->width, (*image)->height);
      },
      std::move(done));
}

Result<void> check_new_label(AppState& app, const std::string& label) {
  if (label.empty()) return make_error("a label must not be empty");
  for (unsigned char c : label) {
    if (!(std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_'))
      return make_error("a label may hold only letters, digits and `-`, `/`, `:`, `_`: " +
                        nlohmann::json(label).dump());
  }
  if (app.find_window(label) || child_webview_label_taken(app, label))
    return make_error("a window or web view with the label `" + label + "` already exists");
  return success();
}

Result<void> check_page_made_count(AppState& app) {
  std::size_t count = child_webview_count(app);
  for (const auto& [label, w] : app.windows())
    if (w->page_made && w->alive()) ++count;
  if (count >= k_max_page_made_views)
    return make_error("too many windows and web views made by pages: at most " +
                      std::to_string(k_max_page_made_views) + " may be open at once");
  return success();
}

namespace {

using Json = nlohmann::json;

Result<void> read_bool(const Json& v, const char* key, bool& out) {
  if (!v.is_boolean()) return make_error(std::string("option `") + key + "` must be a boolean");
  out = v.get<bool>();
  return success();
}

// Sizes and positions end up as X11's 16-bit coordinates: a larger value
// could only wrap around or ask for an absurd surface.
Result<void> read_number(const Json& v, const char* key, double& out, bool positive) {
  if (!v.is_number() || !std::isfinite(v.get<double>()) || (positive && v.get<double>() <= 0))
    return make_error(std::string("option `") + key + "` must be a " +
                      (positive ? "positive " : "") + "number");
  if (std::fabs(v.get<double>()) > static_cast<double>(k_max_window_option_size))
    return make_error(std::string("option `") + key + "` must be at most " +
                      std::to_string(k_max_window_option_size) + " in size");
  out = v.get<double>();
  return success();
}

Result<void> read_optional_number(const Json& v, const char* key, std::optional<double>& out,
                                  bool positive) {
  double d = 0;
  if (auto r = read_number(v, key, d, positive); !r) return r;
  out = d;
  return success();
}

// http(s) and the content scheme load as given; a text that is no URL is a
// path among the built-in page files. Other schemes (file:, data:, ...)
// are refused: page script must not point a window at local files.
Result<void> read_url(const Json& v, WindowSettings& s) {
  if (!v.is_string()) return make_error("option `url` must be a string");
  const auto text = v.get<std::string>();
  if (auto url = parse_url(text)) {
    const auto scheme = url->scheme();
    if (scheme == "http" || scheme == "https") {
      s.url_kind = WindowUrlKind::Remote;
    } else if (scheme == content_scheme) {
      s.url_kind = WindowUrlKind::Scheme;
    } else {
      return make_error("option `url` may not use the scheme `" + std::string(scheme) + "`");
    }
  } else {
    if (text.find(':') != std::string::npos)
      return make_error("option `url` is neither a web address nor a built-in page path");
    s.url_kind = WindowUrlKind::AppPath;
  }
  s.url = text;
  return success();
}

// Each option's key stands once: it is both what is looked for and what an
// error names.
struct BoundsOption {
  const char* key;
  std::optional<double> WindowSettings::*field;
  bool positive;
};
constexpr BoundsOption k_bounds_options[] = {
    {"x", &WindowSettings::x, false},
    {"y", &WindowSettings::y, false},
    {"minWidth", &WindowSettings::min_width, true},
    {"minHeight", &WindowSettings::min_height, true},
    {"maxWidth", &WindowSettings::max_width, true},
    {"maxHeight", &WindowSettings::max_height, true},
};

struct FlagOption {
  const char* key;
  bool WindowSettings::*field;
};
constexpr FlagOption k_flag_options[] = {
    {"center", &WindowSettings::center},
    {"resizable", &WindowSettings::resizable},
    {"decorations", &WindowSettings::decorations},
    {"fullscreen", &WindowSettings::fullscreen},
    {"maximized", &WindowSettings::maximized},
    {"visible", &WindowSettings::visible},
    {"focus", &WindowSettings::focus},
    {"alwaysOnTop", &WindowSettings::always_on_top},
    {"closable", &WindowSettings::closable},
    {"minimizable", &WindowSettings::minimizable},
    {"maximizable", &WindowSettings::maximizable},
};

template <class Option, std::size_t N>
const Option* find_option(const Option (&options)[N], std::string_view key) {
  for (const auto& o : options) {
    if (key == o.key) return &o;
  }
  return nullptr;
}

}  // namespace

Result<WindowSettings> settings_from_options(const Json& options) {
  if (!options.is_object()) return make_error("the window options must be an object");
  WindowSettings s;
  s.title.clear();
  const auto label = options.find("label");
  if (label == options.end() || !label->is_string())
    return make_error("option `label` is required and must be a string");
  s.label = label->get<std::string>();

  for (const auto& [key, v] : options.items()) {
    Result<void> r = success();
    if (key == "label") continue;
    if (key == "url")
      r = read_url(v, s);
    else if (key == "title") {
      if (!v.is_string())
        r = make_error("option `title` must be a string");
      else
        s.title = v.get<std::string>();
    } else if (key == "width")
      r = read_number(v, "width", s.width, true);
    else if (key == "height")
      r = read_number(v, "height", s.height, true);
    else if (const auto* o = find_option(k_bounds_options, key))
      r = read_optional_number(v, o->key, s.*o->field, o->positive);
    else if (const auto* f = find_option(k_flag_options, key))
      r = read_bool(v, f->key, s.*f->field);
    else
      r = make_error("unknown window option `" + key + "`");
    if (!r) return std::move(r).take_error();
  }
  if ((s.x.has_value()) != (s.y.has_value())) return make_error("options `x` and `y` go together");
  return s;
}

Result<ShellWindow> create_window_from_options(AppState& app, const Json& options) {
  auto settings = settings_from_options(options);
  if (!settings) return std::move(settings).take_error();
  if (auto r = check_new_label(app, settings->label); !r) return std::move(r).take_error();
  if (auto r = check_page_made_count(app); !r) return std::move(r).take_error();
  auto builder = window_builder_from_settings(app.handle(), *settings);
  if (!builder) return std::move(builder).take_error();
  auto window = build_window(std::move(*builder), true);
  if (!window) return std::move(window).take_error();
  WindowImpl& impl = window->impl();
  if (!impl.minimizable || !impl.maximizable) {
    // The window manager learns the functions when the window is realized.
    g_signal_connect(impl.window, "realize", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       apply_wm_functions(*static_cast<WindowImpl*>(data));
                     }),
                     &impl);
    apply_wm_functions(impl);
  }
  if (settings->center) {
    if (auto r = center_window(*window); !r) return std::move(r).take_error();
  }
  return window;
}

}  // namespace shell::gtk
