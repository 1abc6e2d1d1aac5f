#include "window_fixture.hpp"

#include <gdk/gdkx.h>

#include <cstdlib>

#include "context/app_context.hpp"
#include "lib/dispatch.hpp"
#include "lib/run.hpp"
#include "support/main_loop.hpp"
#include "web_harness.hpp"
#include "window/window_impl.hpp"

// Last: Xlib's macros would clash with other names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace window_testing {

namespace {

::Display* dpy(void* p) {
  return static_cast<::Display*>(p);
}

std::unique_ptr<shell::App> g_app;

// Each web view the program makes notes whether its last load ended with a
// document of its own: a load that failed or was replaced ends without one.
constexpr const char* k_committed = "window-testing-committed";
constexpr const char* k_shown = "window-testing-shown";

void note_loads(WebKitWebView* view) {
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer) {
                     GObject* o = G_OBJECT(v);
                     if (e == WEBKIT_LOAD_STARTED) {
                       g_object_set_data(o, k_committed, nullptr);
                       g_object_set_data(o, k_shown, nullptr);
                     } else if (e == WEBKIT_LOAD_COMMITTED) {
                       g_object_set_data(o, k_committed, GINT_TO_POINTER(1));
                     } else if (e == WEBKIT_LOAD_FINISHED) {
                       g_object_set_data(o, k_shown, g_object_get_data(o, k_committed));
                     }
                   }),
                   nullptr);
}

}  // namespace

bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return bridge_testing::WebHarness::run_until(done, timeout);
}

shell::AppState& app() {
  if (!g_app) {
    auto builder = shell::new_app_builder();
    shell::install_command_dispatcher(*builder, velloran::dispatch_command);
    auto built = shell::build_app(std::move(builder),
                                  velloran::make_app_shell_context(velloran::build_app_context()));
    if (!built) std::abort();
    g_app = std::move(*built);
    shell::set_web_view_hook(note_loads);
  }
  return *g_app->state;
}

std::string site_page() {
  return velloran::configured_site_origin().serialize() + "/";
}

bool load_html(WebKitWebView* view, const std::string& html, const std::string& url) {
  // Finished after this document committed: a load it replaced finishes too,
  // by then under the new address.
  struct Wait {
    std::string url;
    bool committed = false;
    bool loaded = false;
  } wait{url};
  const gulong id = g_signal_connect(
      view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer p) {
        auto* w = static_cast<Wait*>(p);
        const char* uri = webkit_web_view_get_uri(v);
        if (e == WEBKIT_LOAD_COMMITTED) w->committed = uri && w->url == uri;
        if (e == WEBKIT_LOAD_FINISHED && w->committed) w->loaded = true;
      }),
      &wait);
  webkit_web_view_load_html(view, html.c_str(), url.c_str());
  const bool ok = run_until([&] { return wait.loaded; });
  g_signal_handler_disconnect(view, id);
  return ok;
}

std::optional<shell::ShellWindow> open_window(const std::string& label, const std::string& html,
                                              const std::string& url) {
  shell::WindowSettings s;
  s.label = label;
  s.title = "test " + label;
  s.url = "about:blank";
  s.url_kind = shell::WindowUrlKind::Scheme;
  s.width = 640;
  s.height = 480;
  s.visible = true;
  auto builder = shell::window_builder_from_settings(app().handle(), s);
  if (!builder) return std::nullopt;
  auto window = shell::build_window(std::move(*builder));
  if (!window) return std::nullopt;
  if (!load_html(window->impl().webview, html, url)) return std::nullopt;
  // Framed and shown by the window manager.
  XView x;
  const auto id = XView::xid(*window);
  if (!run_until([&] { return x.viewable(id) && x.frame_extents(id).has_value(); }))
    return std::nullopt;
  return *window;
}

bool wait_for_document(WebKitWebView* view, const std::string& url) {
  return run_until([&] {
    const char* uri = webkit_web_view_get_uri(view);
    return g_object_get_data(G_OBJECT(view), k_shown) && !webkit_web_view_is_loading(view) && uri &&
           url == uri;
  });
}

void close_all_windows() {
  for (auto& [label, w] : app().windows())
    if (w->window) gtk_widget_destroy(GTK_WIDGET(w->window));
  run_until([] { return app().windows().empty(); });
  testing_support::spin_for(std::chrono::milliseconds(20));
}

shell::Result<nlohmann::json> run_js(WebKitWebView* view, const std::string& body) {
  return bridge_testing::run_script(view, body);
}

nlohmann::json invoke(WebKitWebView* view, const std::string& command, const nlohmann::json& args) {
  const std::string body = "try { return {ok: await window.__velloran.invoke(" +
                           nlohmann::json(command).dump() + ", " + args.dump() +
                           ")}; } catch (e) { return {err: e}; }";
  auto r = run_js(view, body);
  if (!r) return {{"script", r.error().message}};
  if (r->is_object() && r->contains("err")) return *r;
  // A resolved undefined comes back without the member.
  if (r->is_object() && !r->contains("ok")) return {{"ok", nullptr}};
  return *r;
}

// ---- X ----------------------------------------------------------------------

XView::XView(const char* display) : m_dpy(XOpenDisplay(display)) {
  XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
}

XView::~XView() {
  if (m_dpy) XCloseDisplay(dpy(m_dpy));
}

unsigned long XView::xid(const shell::ShellWindow& w) {
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w.impl().window));
  return gw ? gdk_x11_window_get_xid(gw) : 0;
}

namespace {

std::vector<long> cardinals(::Display* d, ::Window w, const char* name, Atom type, long max = 64) {
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<long> out;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, max, False, type, &actual, &format,
                         &count, &after, &data) == Success &&
      data && format == 32) {
    const auto* v = reinterpret_cast<const long*>(data);
    out.assign(v, v + count);
  }
  if (data) XFree(data);
  return out;
}

}  // namespace

XView::Rect XView::client(unsigned long id) {
  XWindowAttributes a{};
  XGetWindowAttributes(dpy(m_dpy), id, &a);
  int x = 0, y = 0;
  ::Window child = 0;
  XTranslateCoordinates(dpy(m_dpy), id, DefaultRootWindow(dpy(m_dpy)), 0, 0, &x, &y, &child);
  return Rect{x, y, a.width, a.height};
}

std::optional<std::vector<long>> XView::frame_extents(unsigned long id) {
  auto v = cardinals(dpy(m_dpy), id, "_NET_FRAME_EXTENTS", XA_CARDINAL);
  if (v.size() != 4) return std::nullopt;
  return v;
}

bool XView::viewable(unsigned long id) {
  XWindowAttributes a{};
  return id && XGetWindowAttributes(dpy(m_dpy), id, &a) && a.map_state == IsViewable;
}

bool XView::iconic(unsigned long id) {
  auto v = cardinals(dpy(m_dpy), id, "WM_STATE", XInternAtom(dpy(m_dpy), "WM_STATE", False), 2);
  return !v.empty() && v[0] == IconicState;
}

std::vector<std::string> XView::net_wm_state(unsigned long id) {
  std::vector<std::string> out;
  for (long a : cardinals(dpy(m_dpy), id, "_NET_WM_STATE", XA_ATOM)) {
    char* name = XGetAtomName(dpy(m_dpy), static_cast<Atom>(a));
    if (name) {
      out.emplace_back(name);
      XFree(name);
    }
  }
  return out;
}

bool XView::has_state(unsigned long id, const std::string& name) {
  for (const auto& s : net_wm_state(id))
    if (s == name) return true;
  return false;
}

std::string XView::title(unsigned long id) {
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  ::Display* d = dpy(m_dpy);
  if (XGetWindowProperty(d, id, XInternAtom(d, "_NET_WM_NAME", False), 0, 1024, False,
                         XInternAtom(d, "UTF8_STRING", False), &actual, &format, &count, &after,
                         &data) == Success &&
      data)
    out.assign(reinterpret_cast<char*>(data), count);
  if (data) XFree(data);
  return out;
}

std::optional<std::pair<long, long>> XView::icon_size(unsigned long id) {
  auto v = cardinals(dpy(m_dpy), id, "_NET_WM_ICON", XA_CARDINAL, 2);
  if (v.size() < 2) return std::nullopt;
  return std::make_pair(v[0], v[1]);
}

std::vector<std::pair<long, long>> XView::icon_sizes(unsigned long id) {
  // Room for one icon of the largest side a page may give.
  constexpr long all = 2 + 4096L * 4096;
  const auto v = cardinals(dpy(m_dpy), id, "_NET_WM_ICON", XA_CARDINAL, all);
  std::vector<std::pair<long, long>> out;
  for (std::size_t i = 0; i + 1 < v.size(); i += 2 + std::size_t(v[i] * v[i + 1]))
    out.emplace_back(v[i], v[i + 1]);
  return out;
}

std::optional<long> XView::motif_functions(unsigned long id) {
  ::Display* d = dpy(m_dpy);
  auto atom = XInternAtom(d, "_MOTIF_WM_HINTS", False);
  auto v = cardinals(d, id, "_MOTIF_WM_HINTS", atom, 5);
  if (v.size() < 2 || !(v[0] & 1)) return std::nullopt;
  return v[1];
}

std::optional<std::pair<long, long>> XView::max_size_hint(unsigned long id) {
  XSizeHints hints{};
  long supplied = 0;
  if (!XGetWMNormalHints(dpy(m_dpy), id, &hints, &supplied) || !(hints.flags & PMaxSize))
    return std::nullopt;
  return std::make_pair(long{hints.max_width}, long{hints.max_height});
}

XView::Rect XView::root() {
  XWindowAttributes a{};
  XGetWindowAttributes(dpy(m_dpy), DefaultRootWindow(dpy(m_dpy)), &a);
  return Rect{0, 0, a.width, a.height};
}

XView::Rect XView::work_area() {
  auto v = cardinals(dpy(m_dpy), DefaultRootWindow(dpy(m_dpy)), "_NET_WORKAREA", XA_CARDINAL, 4);
  if (v.size() < 4) return root();
  return Rect{v[0], v[1], v[2], v[3]};
}

std::pair<long, long> XView::pointer() {
  ::Window root = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  XQueryPointer(dpy(m_dpy), DefaultRootWindow(dpy(m_dpy)), &root, &child, &rx, &ry, &wx, &wy,
                &mask);
  return {rx, ry};
}

unsigned long XView::active_window() {
  auto v = cardinals(dpy(m_dpy), DefaultRootWindow(dpy(m_dpy)), "_NET_ACTIVE_WINDOW", XA_WINDOW, 1);
  return v.empty() ? 0 : static_cast<unsigned long>(v[0]);
}

void XView::warp_pointer(long x, long y) {
  XWarpPointer(dpy(m_dpy), None, DefaultRootWindow(dpy(m_dpy)), 0, 0, 0, 0, static_cast<int>(x),
               static_cast<int>(y));
  XSync(dpy(m_dpy), False);
}

void XView::fake_motion(long x, long y) {
  XTestFakeMotionEvent(dpy(m_dpy), -1, static_cast<int>(x), static_cast<int>(y), CurrentTime);
  XSync(dpy(m_dpy), False);
}

void XView::fake_button(unsigned button, bool press) {
  XTestFakeButtonEvent(dpy(m_dpy), button, press ? True : False, CurrentTime);
  XSync(dpy(m_dpy), False);
}

void XView::fake_key(const char* keysym) {
  ::Display* d = dpy(m_dpy);
  const KeyCode code = XKeysymToKeycode(d, XStringToKeysym(keysym));
  XTestFakeKeyEvent(d, code, True, CurrentTime);
  XTestFakeKeyEvent(d, code, False, CurrentTime);
  XSync(d, False);
}

}  // namespace window_testing
