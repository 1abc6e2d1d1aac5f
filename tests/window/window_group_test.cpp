// The "window" and "webview" groups as page script reaches them: through the
// real bridge, on windows built as the program builds them, under the test
// session's X server and window manager, checked against what X reports.

#include <gtk/gtkunixprint.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bridge/bridge.hpp"
#include "shell/store.hpp"
#include "support/files.hpp"
#include "support/main_loop.hpp"
#include "support/png.hpp"
#include "support/temp_home.hpp"
#include "utils/window_state.hpp"
#include "window/window_impl.hpp"
#include "window_fixture.hpp"

namespace {

using nlohmann::json;
using window_testing::invoke;
using window_testing::run_js;
using window_testing::run_until;
using window_testing::XView;

constexpr const char* k_page =
    "<!doctype html><title>page</title><style>body{margin:0}"
    "#bar{height:40px;background:#468}</style>"
    "<div id=bar data-velloran-drag-region></div><p>content</p>";

std::optional<shell::ShellWindow> app_window(const std::string& label) {
  return shell::find_window(window_testing::app().handle(), label);
}

json ok(const json& v) {
  return {{"ok", v}};
}

// An icon as page script gives it: the bytes of a PNG file.
json icon_png(std::uint32_t width, std::uint32_t height) {
  return json(testing_support::make_png({width, height, false, true}));
}

class WindowGroup : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test session's display";
    auto w = window_testing::open_window("main", k_page);
    ASSERT_TRUE(w) << "the main window did not come up";
    main.emplace(*w);
    id = XView::xid(*main);
  }
  void TearDown() override { window_testing::close_all_windows(); }

  WebKitWebView* view() { return main->impl().webview; }
  // The web views added to the main window, over its own.
  std::vector<WebKitWebView*> added_views() {
    std::vector<WebKitWebView*> out;
    GtkWidget* overlay = gtk_widget_get_parent(GTK_WIDGET(view()));
    if (!GTK_IS_OVERLAY(overlay)) return out;
    GList* children = gtk_container_get_children(GTK_CONTAINER(overlay));
    for (GList* l = children; l; l = l->next)
      if (l->data != view()) out.push_back(WEBKIT_WEB_VIEW(l->data));
    g_list_free(children);
    return out;
  }
  json call(const std::string& cmd, const json& args = json::object()) {
    return invoke(view(), cmd, args);
  }
  // Windows of tests running beside this one stay below it, so that the
  // pointer's presses reach it.
  void keep_above_others() {
    ASSERT_EQ(call("plugin:window|set_always_on_top", {{"value", true}}), ok(nullptr));
    ASSERT_TRUE(run_until([&] { return x.has_state(id, "_NET_WM_STATE_ABOVE"); }));
  }
  // Polls X until `pred` holds.
  bool x_shows(const std::function<bool()>& pred) { return run_until(pred); }

  std::optional<shell::ShellWindow> main;
  unsigned long id = 0;
  XView x;
};

TEST_F(WindowGroup, QueriesAgreeWithWhatXReports) {
  const auto client = x.client(id);
  const auto frame = *x.frame_extents(id);  // left, right, top, bottom
  const auto root = x.root();
  const auto work = x.work_area();
  const json monitor = {{"name", call("plugin:window|primary_monitor")["ok"]["name"]},
                        {"position", {{"x", 0}, {"y", 0}}},
                        {"size", {{"width", root.width}, {"height", root.height}}},
                        {"workArea",
                         {{"position", {{"x", work.x}, {"y", work.y}}},
                          {"size", {{"width", work.width}, {"height", work.height}}}}},
                        {"scaleFactor", 1.0}};
  x.warp_pointer(123, 45);
  // Settled: the window manager has given the new window the focus.
  ASSERT_TRUE(run_until(
      [&] { return x.active_window() == id && gtk_window_is_active(main->impl().window); }));

  const std::vector<std::pair<std::string, json>> table = {
      {"title", "test main"},
      {"scale_factor", 1.0},
      {"inner_position", {{"x", client.x}, {"y", client.y}}},
      {"outer_position", {{"x", client.x - frame[0]}, {"y", client.y - frame[2]}}},
      {"inner_size", {{"width", client.width}, {"height", client.height}}},
      {"outer_size",
       {{"width", client.width + frame[0] + frame[1]},
        {"height", client.height + frame[2] + frame[3]}}},
      {"is_fullscreen", x.has_state(id, "_NET_WM_STATE_FULLSCREEN")},
      {"is_minimized", x.iconic(id)},
      {"is_maximized", x.has_state(id, "_NET_WM_STATE_MAXIMIZED_VERT")},
      {"is_focused", x.active_window() == id},
      {"is_decorated", frame[2] > 0},
      {"is_resizable", true},
      {"is_maximizable", true},
      {"is_minimizable", true},
      {"is_closable", true},
      {"is_visible", x.viewable(id)},
      {"is_enabled", true},
      {"is_always_on_top", x.has_state(id, "_NET_WM_STATE_ABOVE")},
      {"theme", "light"},
      {"get_all_windows", json::array({"main"})},
      {"current_monitor", monitor},
      {"primary_monitor", monitor},
      {"available_monitors", json::array({monitor})},
      {"cursor_position", {{"x", 123}, {"y", 45}}},
  };
  for (const auto& [cmd, expected] : table)
    EXPECT_EQ(call("plugin:window|" + cmd), ok(expected)) << cmd;

  // A point is looked up in physical pixels; off every monitor there is none.
  EXPECT_EQ(call("plugin:window|monitor_from_point", {{"x", 10}, {"y", 10}}), ok(monitor));
  EXPECT_EQ(call("plugin:window|monitor_from_point", {{"x", -5}, {"y", 10}}), ok(nullptr));
  EXPECT_EQ(call("plugin:window|monitor_from_point", {{"x", root.width}, {"y", 0}}), ok(nullptr));

  // The desktop's dark preference shows in the theme.
  GtkSettings* settings = gtk_settings_get_default();
  g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
  EXPECT_EQ(call("plugin:window|theme"), ok("dark"));
  g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);
  EXPECT_EQ(call("plugin:window|theme"), ok("light"));
}

TEST_F(WindowGroup, ControlsShowOnTheXWindow) {
  const auto work = x.work_area();
  // 2 x 2 red pixels as RGBA.
  const json rgba = {{"width", 2},
                     {"height", 2},
                     {"rgba", {255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255}}};
  struct Case {
    std::string cmd;
    json args;
    std::function<bool()> seen;
  };
  const std::vector<Case> table = {
      {"set_size",
       {{"value", {{"width", 500}, {"height", 350}}}},
       [&] { return x.client(id).width == 500 && x.client(id).height == 350; }},
      {"set_title", {{"value", "Neuer Titel ✓"}}, [&] { return x.title(id) == "Neuer Titel ✓"; }},
      {"center", json::object(),
       [&] {
         const auto c = x.client(id);
         const auto f = *x.frame_extents(id);
         const long outer_w = c.width + f[0] + f[1], outer_h = c.height + f[2] + f[3];
         return c.x - f[0] == work.x + (work.width - outer_w) / 2 &&
                c.y - f[2] == work.y + (work.height - outer_h) / 2;
       }},
      {"set_always_on_top",
       {{"value", true}},
       [&] { return x.has_state(id, "_NET_WM_STATE_ABOVE"); }},
      {"set_always_on_top",
       {{"value", false}},
       [&] { return !x.has_state(id, "_NET_WM_STATE_ABOVE"); }},
      {"maximize", json::object(),
       [&] {
         return x.has_state(id, "_NET_WM_STATE_MAXIMIZED_VERT") &&
                x.has_state(id, "_NET_WM_STATE_MAXIMIZED_HORZ");
       }},
      {"unmaximize", json::object(),
       [&] { return !x.has_state(id, "_NET_WM_STATE_MAXIMIZED_VERT"); }},
      {"toggle_maximize", json::object(),
       [&] { return x.has_state(id, "_NET_WM_STATE_MAXIMIZED_VERT"); }},
      {"toggle_maximize", json::object(),
       [&] { return !x.has_state(id, "_NET_WM_STATE_MAXIMIZED_VERT"); }},
      {"internal_toggle_maximize", json::object(),
       [&] { return x.has_state(id, "_NET_WM_STATE_MAXIMIZED_VERT"); }},
      {"internal_toggle_maximize", json::object(),
       [&] { return !x.has_state(id, "_NET_WM_STATE_MAXIMIZED_VERT"); }},
      {"minimize", json::object(), [&] { return x.iconic(id); }},
      {"unminimize", json::object(), [&] { return !x.iconic(id) && x.viewable(id); }},
      {"hide", json::object(), [&] { return !x.viewable(id); }},
      {"show", json::object(), [&] { return x.viewable(id); }},
      {"set_icon", {{"value", rgba}}, [&] { return x.icon_size(id) == std::make_pair(2L, 2L); }},
      // Motif functions: resize 2, minimize 8, maximize 16, close 32.
      {"set_maximizable",
       {{"value", false}},
       [&] { return x.motif_functions(id) && !(*x.motif_functions(id) & 16); }},
      {"set_minimizable",
       {{"value", false}},
       [&] { return x.motif_functions(id) && !(*x.motif_functions(id) & 8); }},
      {"set_closable",
       {{"value", false}},
       [&] { return x.motif_functions(id) && !(*x.motif_functions(id) & 32); }},
      {"set_resizable",
       {{"value", false}},
       [&] {
         const auto c = x.client(id);
         return x.max_size_hint(id) == std::make_pair(c.width, c.height);
       }},
  };
  for (const auto& c : table) {
    EXPECT_EQ(call("plugin:window|" + c.cmd, c.args), ok(nullptr)) << c.cmd << " " << c.args;
    EXPECT_TRUE(x_shows(c.seen)) << c.cmd << " " << c.args << " not seen on the X window";
  }
  // What the page set, it reads back.
  const std::vector<std::pair<std::string, json>> back = {
      {"title", "Neuer Titel ✓"}, {"is_maximizable", false}, {"is_minimizable", false},
      {"is_closable", false},     {"is_resizable", false},   {"is_always_on_top", false},
  };
  for (const auto& [cmd, expected] : back)
    EXPECT_EQ(call("plugin:window|" + cmd), ok(expected)) << cmd;
  // Not resizable: the drag region's double press no longer maximizes.
  EXPECT_EQ(call("plugin:window|internal_toggle_maximize"), ok(nullptr));
  EXPECT_EQ(call("plugin:window|is_maximized"), ok(false));
}

// An icon from an image file is decoded beside the loop: a call sent after
// the largest one is answered before it. A larger file is refused unread.
TEST_F(WindowGroup, IconFilesAreDecodedBesideTheLoop) {
  EXPECT_EQ(call("plugin:window|set_icon", {{"value", icon_png(3, 2)}}), ok(nullptr));
  EXPECT_TRUE(x_shows([&] { return x.icon_size(id) == std::make_pair(3L, 2L); }));
  for (const auto& [width, height] : {std::pair{4097u, 1u}, std::pair{1u, 4097u}})
    EXPECT_EQ(call("plugin:window|set_icon", {{"value", icon_png(width, height)}}),
              (json{{"err",
                     "invalid args `value` for command `set_icon`: the icon's width and height "
                     "must be 1 to 4096"}}));

  const auto order = run_js(view(),
                            "const order = [];"
                            "const inv = (cmd, args) => window.__velloran.invoke(cmd, args)"
                            "  .then(() => order.push(cmd), e => order.push(String(e)));"
                            "await Promise.all([inv('plugin:window|set_icon', {value: " +
                                icon_png(4096, 4096).dump() +
                                "}), inv('plugin:window|title', {})]);"
                                "return order;");
  ASSERT_TRUE(order) << order.error().message;
  EXPECT_EQ(*order, json({"plugin:window|title", "plugin:window|set_icon"}));
  using Sizes = std::vector<std::pair<long, long>>;
  EXPECT_TRUE(x_shows([&] {
    return x.icon_sizes(id) == Sizes{{256, 256}};
  })) << testing::PrintToString(x.icon_sizes(id));
}

// An icon larger than a window manager shows reaches the window cut down to
// a 256-pixel side in its own shape; a smaller one keeps its size. Files and
// RGBA alike.
TEST_F(WindowGroup, LargeIconsAreCutDownToWhatIsShown) {
  using Sizes = std::vector<std::pair<long, long>>;
  const auto rgba = [](std::uint32_t width, std::uint32_t height) {
    return json{{"rgba", std::vector<int>(std::size_t(width) * height * 4, 200)},
                {"width", width},
                {"height", height}};
  };
  const struct {
    json value;
    Sizes shown;
  } cases[] = {
      {icon_png(256, 255), {{256, 255}}}, {icon_png(4096, 1024), {{256, 64}}},
      {icon_png(1, 4096), {{1, 256}}},    {icon_png(257, 257), {{256, 256}}},
      {rgba(300, 2), {{256, 2}}},         {rgba(5, 7), {{5, 7}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("plugin:window|set_icon", {{"value", c.value}}), ok(nullptr));
    EXPECT_TRUE(x_shows([&] { return x.icon_sizes(id) == c.shown; }))
        << testing::PrintToString(c.shown) << " shown as "
        << testing::PrintToString(x.icon_sizes(id));
  }
}

TEST_F(WindowGroup, PageMaximizeAndResizeReachTheSavedWindowState) {
  auto store = shell::AppDataStore::create(testing_support::test_home() / "state.json", {});
  shell::subscribe_window_events(*main, [w = *main, store](const shell::ShellWindowEvent& e) {
    velloran::save_window_state(w, *store, e);
  });
  testing_support::spin_for(std::chrono::milliseconds(20));

  EXPECT_EQ(call("plugin:window|set_size", {{"value", {{"width", 520}, {"height", 410}}}}),
            ok(nullptr));
  EXPECT_TRUE(run_until([&] {
    return store->get("window_size") == json{{"height", 410}, {"width", 520}};
  })) << store->get("window_size").value_or("absent");

  EXPECT_EQ(call("plugin:window|maximize"), ok(nullptr));
  EXPECT_TRUE(run_until([&] { return store->get("maximized") == json(true); }));
  EXPECT_EQ(store->get("window_size"), (json{{"height", 410}, {"width", 520}}))
      << "a maximized window keeps the size from before";

  EXPECT_EQ(call("plugin:window|unmaximize"), ok(nullptr));
  EXPECT_TRUE(run_until([&] { return store->get("maximized") == json(false); }));
}

TEST_F(WindowGroup, BadCallsGetClearErrors) {
  struct Case {
    std::string cmd;
    json args;
    std::string error;
  };
  const std::vector<Case> table = {
      {"plugin:window|set_position",
       {{"value", {{"x", 1}, {"y", 1}}}},
       "Command plugin:window|set_position not allowed by ACL"},
      {"plugin:webview|webview_close", json::object(),
       "Command plugin:webview|webview_close not allowed by ACL"},
      {"plugin:window|title", {{"label", "nowhere"}}, "window not found: nowhere"},
      {"plugin:window|title",
       {{"label", 7}},
       "invalid args `label` for command `title`: expected a window label (a string)"},
      {"plugin:window|set_title", json::object(),
       "invalid args `value` for command `set_title`: command set_title missing required key "
       "value"},
      {"plugin:window|set_size",
       {{"value", {{"width", 0}, {"height", 10}}}},
       "invalid args `value` for command `set_size`: expected {width, height} in physical "
       "pixels, each at least 1"},
      {"plugin:window|set_always_on_top",
       {{"value", "yes"}},
       "invalid args `value` for command `set_always_on_top`: invalid type: string \"yes\", "
       "expected a boolean"},
      {"plugin:window|set_icon",
       {{"value", {1, 2, 3}}},
       "invalid args `value` for command `set_icon`: the icon could not be read: "},
      {"plugin:window|set_icon",
       {{"value", {{"width", 2}, {"height", 2}, {"rgba", {1, 2}}}}},
       "invalid args `value` for command `set_icon`: the icon's RGBA data must hold width x "
       "height x 4 bytes"},
      {"plugin:window|monitor_from_point",
       {{"x", 1}},
       "invalid args `y` for command `monitor_from_point`: command monitor_from_point missing "
       "required key y"},
      {"plugin:window|create",
       {{"options", {{"label", "main"}}}},
       "a window or web view with the label `main` already exists"},
      {"plugin:window|create",
       {{"options", {{"label", "huge"}, {"width", 100000}}}},
       "option `width` must be at most 32767 in size"},
      {"plugin:window|create",
       {{"options", {{"label", "a b"}}}},
       "a label may hold only letters, digits and `-`, `/`, `:`, `_`: \"a b\""},
      {"plugin:window|create",
       {{"options", {{"label", "huge"}, {"maxHeight", 32768}}}},
       "option `maxHeight` must be at most 32767 in size"},
      {"plugin:window|create",
       {{"options", {{"label", "f"}, {"url", "file:///etc/passwd"}}}},
       "option `url` may not use the scheme `file`"},
      {"plugin:window|create",
       {{"options", {{"label", "f"}, {"url", "data:text/html,<p>x</p>"}}}},
       "option `url` may not use the scheme `data`"},
      {"plugin:window|create",
       {{"options", {{"label", "f"}, {"colour", "red"}}}},
       "unknown window option `colour`"},
      {"plugin:window|create",
       {{"options", {{"label", "f"}, {"width", -3}}}},
       "option `width` must be a positive number"},
      {"plugin:window|create",
       {{"options", {{"label", "f"}, {"alwaysOnTop", "yes"}}}},
       "option `alwaysOnTop` must be a boolean"},
      {"plugin:window|create",
       {{"options", {{"label", "f"}, {"minHeight", 0}}}},
       "option `minHeight` must be a positive number"},
      {"plugin:window|create",
       {{"options", {{"label", "f"}, {"x", -40000}, {"y", 0}}}},
       "option `x` must be at most 32767 in size"},
      {"plugin:window|create",
       {{"options", {{"label", "f"}, {"y", -5}}}},
       "options `x` and `y` go together"},
      {"plugin:webview|set_webview_zoom",
       {{"value", 0}},
       "invalid args `value` for command `set_webview_zoom`: expected a zoom factor greater "
       "than 0"},
      {"plugin:webview|set_webview_size",
       {{"value", {{"width", 10}, {"height", 10}}}},
       "web view main fills its window: resize the window instead"},
      {"plugin:webview|webview_size", {{"label", "gone"}}, "web view not found: gone"},
      {"plugin:webview|set_webview_background_color",
       {{"value", {1, 2}}},
       "invalid args `value` for command `set_webview_background_color`: expected [r, g, b] or "
       "[r, g, b, a], each 0 to 255, or null"},
  };
  for (const auto& c : table) {
    const json got = call(c.cmd, c.args);
    ASSERT_TRUE(got.contains("err")) << c.cmd << " " << c.args << " gave " << got;
    const std::string text = got["err"].get<std::string>();
    EXPECT_EQ(text.substr(0, c.error.size()), c.error) << c.cmd << " " << c.args;
  }
  EXPECT_EQ(call("plugin:window|get_all_windows"), ok(json::array({"main"})))
      << "no refused create left a window";
  // Without the primary button held, a drag request starts nothing.
  const auto before = x.client(id);
  EXPECT_EQ(call("plugin:window|start_dragging"), ok(nullptr));
  EXPECT_EQ(call("plugin:window|set_title", {{"value", "after"}}), ok(nullptr));
  EXPECT_TRUE(run_until([&] { return x.title(id) == "after"; }));
  EXPECT_EQ(x.client(id).x, before.x);
  EXPECT_EQ(x.client(id).y, before.y);
}

TEST_F(WindowGroup, CreatedWindowsHaveTheirOwnLabelAndNoAccess) {
  for (const auto& cmd : {"plugin:window|create", "plugin:webview|create_webview_window"}) {
    const bool webview = std::string(cmd).find("webview") != std::string::npos;
    const std::string label = webview ? "w2" : "w1";
    // Both web schemes open as the address they are.
    const std::string url = webview ? "https://other.test/w2" : "http://other.test/w1";
    EXPECT_EQ(call(cmd, {{"options",
                          {{"label", label},
                           {"title", "second " + label},
                           {"width", 300},
                           {"height", 200},
                           {"url", url}}}}),
              ok(nullptr))
        << cmd;
    auto w = app_window(label);
    ASSERT_TRUE(w) << label;
    const char* uri = webkit_web_view_get_uri(w->impl().webview);
    EXPECT_EQ(uri ? uri : "", url);
    const auto xid = XView::xid(*w);
    EXPECT_TRUE(run_until([&] { return x.viewable(xid); }));
    EXPECT_EQ(x.title(xid), "second " + label);
    EXPECT_EQ(x.client(xid).width, 300);
    // A taken label stays taken.
    EXPECT_EQ(
        call(cmd, {{"options", {{"label", label}}}}),
        (json{{"err", "a window or web view with the label `" + label + "` already exists"}}));

    // Its page reaches neither the shell's commands nor the native ones. Its
    // own address fails to an error page first: that page, arriving later,
    // would replace the one loaded here.
    ASSERT_TRUE(window_testing::wait_for_document(w->impl().webview, url));
    ASSERT_TRUE(
        window_testing::load_html(w->impl().webview, "<p>second</p>", window_testing::site_page()));
    EXPECT_EQ(invoke(w->impl().webview, "plugin:window|title"),
              (json{{"err", "Command plugin:window|title not allowed by ACL"}}));
    EXPECT_EQ(invoke(w->impl().webview, "get_exe_dir"),
              (json{{"err", "Command get_exe_dir not allowed by ACL"}}));
  }
  EXPECT_EQ(call("plugin:window|get_all_windows"), ok(json::array({"main", "w1", "w2"})));
  EXPECT_EQ(call("plugin:webview|get_all_webviews"),
            ok(json::array({{{"label", "main"}, {"windowLabel", "main"}},
                            {{"label", "w1"}, {"windowLabel", "w1"}},
                            {{"label", "w2"}, {"windowLabel", "w2"}}})));

  // The main window controls another by label; a destroyed one is gone.
  EXPECT_EQ(call("plugin:window|set_title", {{"label", "w1"}, {"value", "renamed"}}), ok(nullptr));
  EXPECT_TRUE(run_until([&] { return x.title(XView::xid(*app_window("w1"))) == "renamed"; }));
  EXPECT_EQ(call("plugin:window|close", {{"label", "w1"}}), ok(nullptr));
  EXPECT_EQ(call("plugin:window|destroy", {{"label", "w2"}}), ok(nullptr));
  EXPECT_TRUE(run_until([&] { return !app_window("w1") && !app_window("w2"); }));
  EXPECT_EQ(call("plugin:window|is_visible", {{"label", "w2"}}),
            (json{{"err", "window not found: w2"}}));
}

TEST_F(WindowGroup, StartDraggingMovesTheWindow) {
  keep_above_others();
  const auto before = x.client(id);
  // The page notes the press before its drag-region handler runs; once the
  // test reads the note back, the drag request sent in the same turn has
  // been handled too (both travel the web process's one channel, in order).
  ASSERT_TRUE(window_testing::run_js(
      view(), "window.addEventListener('mousedown', () => { window.pressed = true; }, true);"));
  const long px = before.x + 100, py = before.y + 20;
  x.fake_motion(px, py);
  x.fake_button(1, true);
  const bool requested = run_until([&] {
    return window_testing::run_js(view(), "return window.pressed === true;").value() == true;
  });
  // From then on the window manager moves the window with the pointer. It
  // takes the request in its own time: the pointer keeps moving (one pixel
  // to and fro) until the window has followed it.
  x.fake_motion(px + 60, py + 40);
  int step = 0;
  const bool arrived = run_until([&] {
    if (step++ % 10 == 0) x.fake_motion(px + 120 + (step / 10) % 2, py + 80);
    const auto now = x.client(id);
    return now.x == before.x + 120 + (step / 10) % 2 && now.y == before.y + 80;
  });
  x.fake_button(1, false);
  EXPECT_TRUE(requested) << "the press never reached the page";
  EXPECT_TRUE(arrived) << "now at " << x.client(id).x << "," << x.client(id).y << " from "
                       << before.x << "," << before.y;
}

TEST_F(WindowGroup, WebViewQueriesAndControls) {
  // The web view fills the window below the (empty) menu bar.
  const auto client = x.client(id);
  const json size = call("plugin:webview|webview_size");
  ASSERT_TRUE(size.contains("ok")) << size;
  EXPECT_EQ(size["ok"]["width"], client.width);
  const json pos = call("plugin:webview|webview_position");
  EXPECT_EQ(pos["ok"]["x"], 0);
  EXPECT_EQ(pos["ok"]["y"].get<long>() + size["ok"]["height"].get<long>(), client.height);

  EXPECT_EQ(call("plugin:webview|set_webview_zoom", {{"value", 1.5}}), ok(nullptr));
  EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(view()), 1.5);

  EXPECT_EQ(call("plugin:webview|set_webview_background_color", {{"value", {10, 20, 30}}}),
            ok(nullptr));
  GdkRGBA bg{};
  webkit_web_view_get_background_color(view(), &bg);
  EXPECT_NEAR(bg.red * 255, 10, 0.01);
  EXPECT_NEAR(bg.blue * 255, 30, 0.01);

  EXPECT_EQ(call("plugin:webview|set_webview_focus"), ok(nullptr));
  EXPECT_TRUE(run_until([&] { return gtk_widget_has_focus(GTK_WIDGET(view())); }));
}

TEST_F(WindowGroup, NoInspectorOpensInAnyWebView) {
  ASSERT_EQ(call("plugin:window|create", {{"options", {{"label", "other"}}}}), ok(nullptr));
  ASSERT_EQ(call("plugin:webview|create_webview",
                 {{"windowLabel", "main"}, {"options", {{"label", "inset"}}}}),
            ok(nullptr));
  const std::string viewport_js = "return [innerWidth, innerHeight];";
  const auto before = window_testing::run_js(view(), viewport_js);
  ASSERT_TRUE(before) << before.error().message;
  // Asked twice: a toggle would close what the first call opened.
  for (const json& args :
       {json::object(), json{{"label", "other"}}, json{{"label", "inset"}}, json::object()}) {
    EXPECT_EQ(call("plugin:webview|internal_toggle_devtools", args), ok(nullptr)) << args;
  }
  run_until([] { return false; }, std::chrono::milliseconds(500));
  std::vector<WebKitWebView*> views = added_views();
  views.push_back(view());
  views.push_back(app_window("other")->impl().webview);
  ASSERT_EQ(views.size(), 3u);
  for (WebKitWebView* v : views) {
    EXPECT_EQ(webkit_web_inspector_get_web_view(webkit_web_view_get_inspector(v)), nullptr);
    EXPECT_FALSE(webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(v)));
  }
  EXPECT_EQ(window_testing::run_js(view(), viewport_js).value(), *before)
      << "no inspector docked into the window";
}

TEST_F(WindowGroup, ClearingBrowsingDataKeepsTheAppDataFile) {
  auto dir = shell::app_data_dir(window_testing::app().handle());
  ASSERT_TRUE(dir);
  const auto state = *dir / "app_data.json";
  const std::string saved = R"({"maximized":true})";
  std::ofstream(state) << saved;

  WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(
      webkit_web_context_get_website_data_manager(webkit_web_view_get_context(view())));
  SoupCookie* cookie = soup_cookie_new("visit", "1", "app.test", "/", 3600);
  bool added = false;
  webkit_cookie_manager_add_cookie(
      cookies, cookie, nullptr,
      [](GObject*, GAsyncResult*, gpointer p) { *static_cast<bool*>(p) = true; }, &added);
  soup_cookie_free(cookie);
  ASSERT_TRUE(run_until([&] { return added; }));
  ASSERT_TRUE(run_until([&] {
    return testing_support::read_file(*dir / "cookies").find("visit") != std::string::npos;
  }));

  EXPECT_EQ(call("plugin:webview|clear_all_browsing_data"), ok(nullptr));
  EXPECT_EQ(testing_support::read_file(*dir / "cookies").find("visit"), std::string::npos);
  EXPECT_EQ(testing_support::read_file(state), saved);
}

TEST_F(WindowGroup, AWebViewAddedToAWindow) {
  EXPECT_EQ(call("plugin:webview|create_webview", {{"windowLabel", "main"},
                                                   {"options",
                                                    {{"label", "inset"},
                                                     {"url", "https://other.test/"},
                                                     {"x", 30},
                                                     {"y", 50},
                                                     {"width", 200},
                                                     {"height", 100}}}}),
            ok(nullptr));
  EXPECT_EQ(call("plugin:webview|get_all_webviews"),
            ok(json::array({{{"label", "inset"}, {"windowLabel", "main"}},
                            {{"label", "main"}, {"windowLabel", "main"}}})));
  EXPECT_TRUE(run_until([&] {
    return call("plugin:webview|webview_size", {{"label", "inset"}}) ==
           ok({{"width", 200}, {"height", 100}});
  }));
  EXPECT_EQ(call("plugin:webview|set_webview_position",
                 {{"label", "inset"}, {"value", {{"x", 70}, {"y", 90}}}}),
            ok(nullptr));
  EXPECT_TRUE(run_until([&] {
    const json p = call("plugin:webview|webview_position", {{"label", "inset"}});
    const json mine = call("plugin:webview|webview_position");
    return p.contains("ok") && p["ok"]["x"] == 70 &&
           p["ok"]["y"] == mine["ok"]["y"].get<long>() + 90;
  }));
  EXPECT_EQ(call("plugin:webview|set_webview_size",
                 {{"label", "inset"}, {"value", {{"width", 120}, {"height", 60}}}}),
            ok(nullptr));
  EXPECT_TRUE(run_until([&] {
    return call("plugin:webview|webview_size", {{"label", "inset"}}) ==
           ok({{"width", 120}, {"height", 60}});
  }));
  // The main web view still answers after being moved under the overlay.
  EXPECT_EQ(call("plugin:window|title"), ok("test main"));
  EXPECT_EQ(call("plugin:webview|create_webview",
                 {{"windowLabel", "main"}, {"options", {{"label", "inset"}}}}),
            (json{{"err", "a window or web view with the label `inset` already exists"}}));
}

// A web view command given another web view's label acts on that web view
// alone, whichever of the two calls.
TEST_F(WindowGroup, AWebViewCommandGivenAnotherLabelActsOnThatWebView) {
  ASSERT_EQ(call("plugin:webview|create_webview",
                 {{"windowLabel", "main"}, {"options", {{"label", "inset"}}}}),
            ok(nullptr));
  const auto added = added_views();
  ASSERT_EQ(added.size(), 1u);
  WebKitWebView* inset = added.front();
  ASSERT_TRUE(window_testing::load_html(inset, "<p>inset</p>", window_testing::site_page()));
  const auto zoom = [](WebKitWebView* v) { return webkit_web_view_get_zoom_level(v); };
  const auto red = [](WebKitWebView* v) {
    GdkRGBA c{};
    webkit_web_view_get_background_color(v, &c);
    return std::lround(c.red * 255);
  };
  const double main_zoom = zoom(view());
  const long main_red = red(view());

  EXPECT_EQ(call("plugin:webview|set_webview_zoom", {{"label", "inset"}, {"value", 2.5}}),
            ok(nullptr));
  EXPECT_EQ(call("plugin:webview|set_webview_background_color",
                 {{"label", "inset"}, {"value", {7, 8, 9}}}),
            ok(nullptr));
  EXPECT_DOUBLE_EQ(zoom(inset), 2.5);
  EXPECT_EQ(red(inset), 7);
  EXPECT_DOUBLE_EQ(zoom(view()), main_zoom);
  EXPECT_EQ(red(view()), main_red);

  // And from the added web view, on the main one.
  EXPECT_EQ(window_testing::invoke(inset, "plugin:webview|set_webview_zoom",
                                   {{"label", "main"}, {"value", 0.5}}),
            ok(nullptr));
  EXPECT_DOUBLE_EQ(zoom(view()), 0.5);
  EXPECT_DOUBLE_EQ(zoom(inset), 2.5);
}

TEST_F(WindowGroup, AnAddedWebViewTakesTheSizeItIsGiven) {
  ASSERT_EQ(call("plugin:webview|create_webview",
                 {{"windowLabel", "main"},
                  {"options",
                   {{"label", "inset"}, {"x", 10}, {"y", 10}, {"width", 600}, {"height", 400}}}}),
            ok(nullptr));
  const auto added = added_views();
  ASSERT_EQ(added.size(), 1u);
  // Content larger than the smaller sizes below.
  ASSERT_TRUE(window_testing::load_html(
      added.front(), "<body style='margin:0'><div style='width:280px;height:180px'></div>",
      "https://app.test/inset"));
  // Smaller, larger and smaller again, each below the content's own size:
  // the web view, and the page's viewport in it, take exactly that size.
  for (const auto& [width, height] :
       std::vector<std::pair<int, int>>{{600, 400}, {200, 100}, {300, 200}, {250, 150}}) {
    EXPECT_EQ(call("plugin:webview|set_webview_size",
                   {{"label", "inset"}, {"value", {{"width", width}, {"height", height}}}}),
              ok(nullptr));
    const json size = {{"width", width}, {"height", height}};
    EXPECT_TRUE(run_until([&] {
      return call("plugin:webview|webview_size", {{"label", "inset"}}) == ok(size);
    })) << size
        << " asked, " << call("plugin:webview|webview_size", {{"label", "inset"}});
    EXPECT_TRUE(run_until([&] {
      return window_testing::run_js(added.front(), "return [innerWidth, innerHeight];").value() ==
             json{width, height};
    })) << size
        << " asked, the page sees "
        << window_testing::run_js(added.front(), "return [innerWidth, innerHeight];").value();
  }
  // Moving keeps the size.
  EXPECT_EQ(call("plugin:webview|set_webview_position",
                 {{"label", "inset"}, {"value", {{"x", 40}, {"y", 20}}}}),
            ok(nullptr));
  EXPECT_TRUE(run_until([&] {
    return call("plugin:webview|webview_position", {{"label", "inset"}})["ok"]["x"] == 40;
  }));
  EXPECT_EQ(call("plugin:webview|webview_size", {{"label", "inset"}}),
            ok({{"width", 250}, {"height", 150}}));
}

TEST_F(WindowGroup, ADestroyedWebViewsResourcesAreReleased) {
  const json made = call("plugin:image|new", {{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}});
  ASSERT_TRUE(made.contains("ok")) << made;
  const auto id = shell::gtk::bridge_view_id(view());
  auto& resources = window_testing::app().resources;
  using Owner = shell::gtk::ResourceRegistry::Owner;
  ASSERT_EQ(resources.count(Owner::Webview, {}, id), 1u);
  gtk_widget_destroy(GTK_WIDGET(main->impl().window));
  EXPECT_TRUE(run_until([] { return !app_window("main"); }));
  EXPECT_EQ(resources.count(Owner::Webview, {}, id), 0u);
  EXPECT_FALSE(resources.get(id, "main", made["ok"].get<shell::gtk::ResourceId>()).ok());
}

}  // namespace

namespace {

TEST_F(WindowGroup, DragRegionDoublePressTogglesMaximize) {
  // A double press, as the page sees it, on the region and then on an
  // element that opts out. (A real first press would start a drag.)
  const std::string press =
      "const bar = document.getElementById('bar');"
      "const out = document.createElement('div');"
      "out.setAttribute('data-velloran-drag-region', 'false'); document.body.append(out);"
      "let reached = 0; document.addEventListener('mousedown', () => reached++);"
      "for (const el of [bar, out]) el.dispatchEvent(new MouseEvent('mousedown',"
      "  {button: 0, detail: 2, bubbles: true, cancelable: true}));"
      "return reached;";
  const auto reached = window_testing::run_js(view(), press);
  ASSERT_TRUE(reached) << reached.error().message;
  EXPECT_EQ(*reached, 1) << "the region's press does not reach the page, the opted-out one does";
  EXPECT_TRUE(run_until([&] { return x.has_state(id, "_NET_WM_STATE_MAXIMIZED_VERT"); }));
}

// The print dialogs open now, mapped or not.
std::vector<GtkDialog*> print_dialogs() {
  std::vector<GtkDialog*> out;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l; l = l->next)
    if (GTK_IS_DIALOG(l->data) && !gtk_widget_in_destruction(GTK_WIDGET(l->data)))
      out.push_back(GTK_DIALOG(l->data));
  g_list_free(tops);
  return out;
}

TEST_F(WindowGroup, ThePrintDialogHoldsNothingUp) {
  EXPECT_EQ(call("plugin:webview|print"), ok(nullptr));
  ASSERT_TRUE(run_until([] {
    auto open = print_dialogs();
    return open.size() == 1 && gtk_widget_get_mapped(GTK_WIDGET(open.front()));
  }));
  // While it is open the page goes on, and asking again opens no second one.
  EXPECT_EQ(call("plugin:window|title"), ok("test main"));
  EXPECT_EQ(call("plugin:webview|print"), ok(nullptr));
  EXPECT_EQ(print_dialogs().size(), 1u);
  // Cancelled, it is gone and the web view can print again.
  gtk_dialog_response(print_dialogs().front(), GTK_RESPONSE_CANCEL);
  EXPECT_TRUE(run_until([] { return print_dialogs().empty(); }));
  EXPECT_EQ(call("plugin:webview|print"), ok(nullptr));
  EXPECT_TRUE(run_until([] { return print_dialogs().size() == 1; }));
}

TEST_F(WindowGroup, APrintDialogGoesWithItsWindow) {
  testing_support::TempDir out;
  const json sheet = {{"options", {{"label", "sheet"}, {"width", 300}, {"height", 200}}}};
  // Print to a new file: the dialog's print path.
  auto print_to_file = [](GtkDialog* dialog, const std::filesystem::path& pdf) {
    GtkPrintSettings* settings = gtk_print_settings_new();
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    gchar* uri = g_filename_to_uri(pdf.c_str(), nullptr, nullptr);
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    g_free(uri);
    gtk_print_settings_set_printer(settings, "Print to File");
    auto* unix_dialog = GTK_PRINT_UNIX_DIALOG(dialog);
    gtk_print_unix_dialog_set_settings(unix_dialog, settings);
    g_object_unref(settings);
    // The dialog selects the printer once its list has it.
    EXPECT_TRUE(run_until(
        [&] { return gtk_print_unix_dialog_get_selected_printer(unix_dialog) != nullptr; }));
    gtk_dialog_response(dialog, GTK_RESPONSE_OK);
  };
  ASSERT_EQ(call("plugin:window|create", sheet), ok(nullptr));
  EXPECT_EQ(call("plugin:webview|print", {{"label", "sheet"}}), ok(nullptr));
  ASSERT_TRUE(run_until([] { return print_dialogs().size() == 1; }));
  print_to_file(print_dialogs().front(), out.path() / "kept.pdf");
  EXPECT_TRUE(run_until([] { return print_dialogs().empty(); }));
  EXPECT_TRUE(run_until([&] { return std::filesystem::exists(out.path() / "kept.pdf"); },
                        std::chrono::seconds(30)))
      << "printed nothing";

  // Destroyed while its dialog is open: the dialog goes with it.
  EXPECT_EQ(call("plugin:webview|print", {{"label", "sheet"}}), ok(nullptr));
  ASSERT_TRUE(run_until([] { return print_dialogs().size() == 1; }));
  EXPECT_EQ(call("plugin:window|destroy", {{"label", "sheet"}}), ok(nullptr));
  EXPECT_TRUE(run_until([] { return !app_window("sheet") && print_dialogs().empty(); }));

  // Print pressed, and the window destroyed before the engine has printed.
  ASSERT_EQ(call("plugin:window|create", sheet), ok(nullptr));
  EXPECT_EQ(call("plugin:webview|print", {{"label", "sheet"}}), ok(nullptr));
  ASSERT_TRUE(run_until([] { return print_dialogs().size() == 1; }));
  print_to_file(print_dialogs().front(), out.path() / "gone.pdf");
  gtk_widget_destroy(GTK_WIDGET(app_window("sheet")->impl().window));
  EXPECT_TRUE(run_until([] { return !app_window("sheet") && print_dialogs().empty(); }));
  // Time for the engine to come back to the print it was asked for.
  run_until([] { return false; }, std::chrono::milliseconds(1000));
  EXPECT_EQ(call("plugin:window|title"), ok("test main")) << "the program goes on";
}

TEST_F(WindowGroup, AWindowCreatedWithoutMinimizeAndMaximizeTellsTheWindowManager) {
  ASSERT_EQ(
      call("plugin:window|create",
           {{"options", {{"label", "plain"}, {"minimizable", false}, {"maximizable", false}}}}),
      ok(nullptr));
  auto w = app_window("plain");
  ASSERT_TRUE(w);
  const auto xid = XView::xid(*w);
  ASSERT_TRUE(run_until([&] { return x.viewable(xid); }));
  const auto functions = x.motif_functions(xid);
  ASSERT_TRUE(functions);
  EXPECT_EQ(*functions & (8 | 16), 0) << *functions;
  EXPECT_EQ(*functions & 32, 32) << "close stays offered";
  EXPECT_EQ(call("plugin:window|is_minimizable", {{"label", "plain"}}), ok(false));
}

}  // namespace
