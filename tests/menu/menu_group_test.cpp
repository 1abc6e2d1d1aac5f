// The "menu" group through the real bridge in a real web view, in a window
// that carries a menu bar, driven with xdotool under Xvfb and openbox.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app_state.hpp"
#include "lib/dispatch.hpp"
#include "loop.hpp"
#include "menu.hpp"
#include "web_harness.hpp"
#include "window_impl.hpp"
#include "x_windows.hpp"

namespace {

using bridge_testing::WebHarness;
using Json = nlohmann::json;

std::string site_url(const std::string& path) {
  return velloran::configured_site_origin().serialize() + path;
}

// Activations arrive through the channel function "_7" into a list.
const char* k_page = R"(<!doctype html><html><body><p>menus</p><script>
window.activations = [];
window._7 = function (id) { window.activations.push(id); };
</script></body></html>)";

class MenuGroup : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_web = new WebHarness("main");
    shell::AppState& app = s_web->app();
    shell::install_menu_activation_handler(app);

    // The harness's window becomes a shell window: a content box with the
    // web view, and the menu bar the application-wide menu gives it.
    GtkWidget* view = GTK_WIDGET(s_web->view());
    GtkWidget* top = gtk_widget_get_toplevel(view);
    g_object_ref(view);
    gtk_container_remove(GTK_CONTAINER(top), view);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(box), view, TRUE, TRUE, 0);
    g_object_unref(view);
    gtk_container_add(GTK_CONTAINER(top), box);
    gtk_widget_show_all(box);
    s_window = new std::shared_ptr<shell::WindowImpl>(
        std::make_shared<shell::WindowImpl>(app.weak_from_this(), "main"));
    auto& w = **s_window;
    w.window = GTK_WINDOW(g_object_ref(top));
    w.content = GTK_BOX(box);
    w.webview = s_web->view();
    app.add_window(*s_window);
    shell::gtk::attach_window_menu(app, *s_window);
  }
  static void TearDownTestSuite() {
    delete s_web;
    delete s_window;
  }

  void SetUp() override {
    ASSERT_TRUE(web().load_html(k_page, site_url("/app/index.html")));
    // Each test starts from the application's own empty menu.
    layer().set_app_menu(web().app(), nullptr);
    layer().set_window_menu(*s_window, nullptr);
    focus();
  }

  static WebHarness& web() { return *s_web; }
  static shell::gtk::MenuLayer& layer() { return *shell::gtk::menu_layer_of(web().app()); }
  static GtkWindow* window() { return (*s_window)->window; }

  static shell::Result<Json> invoke(const std::string& cmd, const Json& args) {
    return web().run("return await window.__velloran.invoke(" + Json("plugin:menu|" + cmd).dump() +
                     ", " + args.dump() + ");");
  }
  static Json call(const std::string& cmd, const Json& args) {
    auto r = invoke(cmd, args);
    EXPECT_TRUE(r) << cmd << ": " << (r ? "" : r.error().message);
    return r ? *r : Json();
  }
  // The rejection text of a call that must fail.
  static std::string rejection(const std::string& cmd, const Json& args) {
    auto r = web().run("try { await window.__velloran.invoke(" + Json(cmd).dump() + ", " +
                       args.dump() + "); return 'resolved'; } catch (e) { return e; }");
    return r ? (r->is_string() ? r->get<std::string>() : r->dump()) : "script error";
  }
  // A new item, menu or submenu: its resource id.
  static std::uint64_t make(const std::string& kind, Json options, bool channel = true) {
    Json args{{"kind", kind}, {"options", std::move(options)}};
    if (channel) args["handler"] = 7;
    const Json made = call("new", args);
    EXPECT_TRUE(made.is_array() && made.size() == 2) << made.dump();
    return made.is_array() ? made[0].get<std::uint64_t>() : 0;
  }

  static Json activations() {
    auto r = web().run("return window.activations;");
    return r ? *r : Json();
  }
  // Waits until the page has received exactly `expected`, in order.
  static bool activations_become(const Json& expected) {
    Json seen;
    const bool ok = WebHarness::run_until([&] {
      seen = activations();
      return seen == expected || seen.size() > expected.size();
    });
    EXPECT_EQ(seen, expected);
    return ok && seen == expected;
  }

  static void focus() {
    gtk_window_present(window());
    ASSERT_TRUE(WebHarness::run_until([] { return gtk_window_is_active(window()) != FALSE; }));
  }

  // The widget showing the item labelled `text`, in the bar or its submenus.
  static GtkWidget* find_item(GtkWidget* shell, const std::string& text) {
    if (shell == nullptr) return nullptr;
    GtkWidget* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
    for (GList* l = children; l && !found; l = l->next) {
      GtkWidget* item = GTK_WIDGET(l->data);
      auto* label =
          static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(item), "velloran-menu-label"));
      if (label && text == gtk_label_get_text(GTK_LABEL(label)))
        found = item;
      else if (GTK_IS_MENU_ITEM(item))
        found = find_item(gtk_menu_item_get_submenu(GTK_MENU_ITEM(item)), text);
    }
    g_list_free(children);
    return found;
  }
  static GtkWidget* bar() { return layer().menubar_of("main"); }
  static std::vector<std::string> bar_texts() {
    std::vector<std::string> out;
    GList* children = gtk_container_get_children(GTK_CONTAINER(bar()));
    for (GList* l = children; l; l = l->next) {
      auto* label =
          static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(l->data), "velloran-menu-label"));
      out.push_back(label ? gtk_label_get_text(GTK_LABEL(label)) : "");
    }
    g_list_free(children);
    return out;
  }

  // Types `keys` until the page has heard `count` activations in all. Under
  // Xvfb a key that xdotool types is now and then never delivered; the keys
  // are typed again only while nothing new was heard.
  static void type_until_heard(const std::string& keys, std::size_t count) {
    for (int tries = 0; tries < 10; ++tries) {
      xdotool("key " + keys);
      if (WebHarness::run_until([&] { return activations().size() >= count; },
                                std::chrono::seconds(2)))
        return;
    }
  }
  static void xdotool(const std::string& args) {
    ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args;
  }
  // A real click in the middle of a shown widget.
  static void click(GtkWidget* widget) {
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(WebHarness::run_until([&] {
      GtkAllocation a;
      gtk_widget_get_allocation(widget, &a);
      return gtk_widget_get_mapped(widget) && a.width > 1 && a.height > 1;
    }));
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    int x = 0, y = 0;
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    gtk_widget_translate_coordinates(widget, top, a.width / 2, a.height / 2, &x, &y);
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
    xdotool("mousemove " + std::to_string(ox + x) + " " + std::to_string(oy + y) + " click 1");
  }

  static void close_resource(std::uint64_t rid) {
    // The web view's table, whichever bridge id the harness's view has.
    for (std::uint64_t view = 1; view < 1000; ++view)
      if (web().app().resources.close(view, static_cast<shell::gtk::ResourceId>(rid))) return;
    FAIL() << "resource " << rid << " was not held by any web view";
  }

  static inline WebHarness* s_web = nullptr;
  static inline std::shared_ptr<shell::WindowImpl>* s_window = nullptr;
};

TEST_F(MenuGroup, WindowsStartWithTheEmptyApplicationMenu) {
  ASSERT_NE(bar(), nullptr);
  EXPECT_TRUE(bar_texts().empty());
  EXPECT_EQ(gtk_widget_get_parent(bar()), GTK_WIDGET((*s_window)->content));
  int position = -1;
  gtk_container_child_get(GTK_CONTAINER((*s_window)->content), bar(), "position", &position,
                          nullptr);
  EXPECT_EQ(position, 0);
}

TEST_F(MenuGroup, AnAppMenuItemClickedReachesThePageWithItsId) {
  const auto hello = make("item", {{"id", "hello"}, {"text", "Hello"}});
  const auto file = make("submenu", {{"text", "File"}, {"items", {hello}}});
  const auto menu = make("menu", {{"items", {file}}});
  EXPECT_EQ(call("set_as_app_menu", {{"rid", menu}}), Json(nullptr));
  EXPECT_EQ(bar_texts(), std::vector<std::string>{"File"});
  click(find_item(bar(), "File"));
  click(find_item(bar(), "Hello"));
  activations_become({"hello"});
}

TEST_F(MenuGroup, ANestedSubmenuItemClickedReachesThePage) {
  const auto run = make("item", {{"id", "tools-run"}, {"text", "Run"}});
  const auto more = make("submenu", {{"text", "Advanced"}, {"items", {run}}});
  const auto tools = make("submenu", {{"text", "Tools"}, {"items", {more}}});
  const auto menu = make("menu", {{"items", {tools}}});
  call("set_as_app_menu", {{"rid", menu}});
  click(find_item(bar(), "Tools"));
  click(find_item(bar(), "Advanced"));
  click(find_item(bar(), "Run"));
  activations_become({"tools-run"});
}

TEST_F(MenuGroup, AcceleratorsActivateWhileTheWindowHasFocus) {
  const auto a = make("item", {{"id", "acc-a"}, {"text", "A"}, {"accelerator", "Ctrl+Shift+K"}});
  const auto b = make("item", {{"id", "acc-b"}, {"text", "B"}});
  const auto sub = make("submenu", {{"text", "More"}, {"items", {b}}});
  const auto menu = make("menu", {{"items", {a, sub}}});
  call("set_as_app_menu", {{"rid", menu}});
  // Given later, and inside a closed submenu: still a shortcut of the window.
  call("set_accelerator", {{"rid", b}, {"accelerator", "Alt+F7"}});
  type_until_heard("ctrl+shift+k", 1);
  type_until_heard("alt+F7", 2);
  activations_become({"acc-a", "acc-b"});
}

TEST_F(MenuGroup, ARemovedOrDisabledItemNoLongerActivates) {
  const auto gone =
      make("item", {{"id", "gone"}, {"text", "Gone"}, {"accelerator", "Ctrl+Shift+G"}});
  const auto off = make("item", {{"id", "off"}, {"text", "Off"}, {"accelerator", "Ctrl+Shift+O"}});
  const auto stay =
      make("item", {{"id", "stay"}, {"text", "Stay"}, {"accelerator", "Ctrl+Shift+S"}});
  const auto menu = make("menu", {{"items", {gone, off, stay}}});
  call("set_as_app_menu", {{"rid", menu}});
  call("remove", {{"rid", menu}, {"item", gone}});
  call("set_enabled", {{"rid", off}, {"enabled", false}});
  EXPECT_EQ(bar_texts(), (std::vector<std::string>{"Off", "Stay"}));
  // Keys are handled in order: had either fired, it would come first.
  type_until_heard("ctrl+shift+g ctrl+shift+o ctrl+shift+s", 1);
  activations_become({"stay"});
}

TEST_F(MenuGroup, CheckAndEnabledStatesRoundTrip) {
  const auto check = make("check", {{"id", "wrap"}, {"text", "Wrap"}, {"checked", true}});
  const auto item = make("item", {{"id", "plain"}, {"text", "Plain"}});
  const auto view = make("submenu", {{"text", "View"}, {"items", {check, item}}});
  const auto menu = make("menu", {{"items", {view}}});
  call("set_as_app_menu", {{"rid", menu}});
  GtkWidget* widget = find_item(bar(), "Wrap");
  ASSERT_NE(widget, nullptr);

  EXPECT_EQ(call("is_checked", {{"rid", check}}), true);
  EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget)));
  call("set_checked", {{"rid", check}, {"checked", false}});
  EXPECT_EQ(call("is_checked", {{"rid", check}}), false);
  EXPECT_FALSE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget)));

  EXPECT_EQ(call("is_enabled", {{"rid", item}}), true);
  call("set_enabled", {{"rid", item}, {"enabled", false}});
  EXPECT_EQ(call("is_enabled", {{"rid", item}}), false);
  EXPECT_FALSE(gtk_widget_get_sensitive(find_item(bar(), "Plain")));
  call("set_enabled", {{"rid", item}, {"enabled", true}});
  EXPECT_TRUE(gtk_widget_get_sensitive(find_item(bar(), "Plain")));

  // Setting a state is not an activation; the user's click is, and toggles.
  click(find_item(bar(), "View"));
  click(widget);
  activations_become({"wrap"});
  EXPECT_EQ(call("is_checked", {{"rid", check}}), true);
}

TEST_F(MenuGroup, TextsAndIconsShowInTheBar) {
  const auto item = make("item", {{"text", "Before"}});
  const auto icon = make("icon", {{"text", "Pic"}});
  const auto menu = make("menu", {{"items", {item, icon}}});
  call("set_as_app_menu", {{"rid", menu}});
  EXPECT_EQ(call("text", {{"rid", item}}), "Before");
  call("set_text", {{"rid", item}, {"text", "After ✓"}});
  EXPECT_EQ(call("text", {{"rid", item}}), "After ✓");
  EXPECT_EQ(bar_texts(), (std::vector<std::string>{"After ✓", "Pic"}));

  // A 2 x 2 image held by the application's table.
  auto image =
      std::make_shared<shell::gtk::ImageResource>(std::vector<std::uint8_t>(16, 0xff), 2, 2);
  const auto image_rid = web().app().resources.add_to_app(image);
  call("set_icon", {{"rid", icon}, {"icon", image_rid}});
  auto* shown = static_cast<GtkWidget*>(
      g_object_get_data(G_OBJECT(find_item(bar(), "Pic")), "velloran-menu-image"));
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(gtk_image_get_storage_type(GTK_IMAGE(shown)), GTK_IMAGE_PIXBUF);
  EXPECT_EQ(gdk_pixbuf_get_width(gtk_image_get_pixbuf(GTK_IMAGE(shown))), 2);
  call("set_icon", {{"rid", icon}, {"icon", nullptr}});
  EXPECT_EQ(gtk_image_get_storage_type(GTK_IMAGE(shown)), GTK_IMAGE_EMPTY);
}

TEST_F(MenuGroup, ItemsCanBeListedFoundInsertedAndRemoved) {
  const auto a = make("item", {{"id", "a"}, {"text", "A"}});
  const auto b = make("item", {{"id", "b"}, {"text", "B"}});
  const auto c = make("item", {{"id", "c"}, {"text", "C"}});
  const auto deep = make("item", {{"id", "deep"}, {"text", "Deep"}});
  const auto sub = make("submenu", {{"id", "sub"}, {"text", "Sub"}, {"items", {deep}}});
  const auto menu = make("menu", {});
  call("set_as_app_menu", {{"rid", menu}});
  call("append", {{"rid", menu}, {"items", {b}}});
  call("prepend", {{"rid", menu}, {"items", {a}}});
  call("insert", {{"rid", menu}, {"items", {c, sub}}, {"position", 2}});
  EXPECT_EQ(bar_texts(), (std::vector<std::string>{"A", "B", "C", "Sub"}));

  const Json listed = call("items", {{"rid", menu}});
  ASSERT_EQ(listed.size(), 4u);
  const std::pair<std::uint64_t, const char*> expected[] = {
      {a, "a"}, {b, "b"}, {c, "c"}, {sub, "sub"}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(listed[i]["rid"], expected[i].first);
    EXPECT_EQ(listed[i]["id"], expected[i].second);
  }
  EXPECT_EQ(listed[3]["kind"], "submenu");
  EXPECT_EQ(call("get", {{"rid", menu}, {"id", "deep"}}),
            (Json{{"rid", deep}, {"id", "deep"}, {"kind", "item"}}));
  EXPECT_EQ(call("get", {{"rid", menu}, {"id", "nowhere"}}), Json(nullptr));

  EXPECT_EQ(call("remove_at", {{"rid", menu}, {"position", 1}}),
            (Json{{"rid", b}, {"id", "b"}, {"kind", "item"}}));
  EXPECT_EQ(call("remove_at", {{"rid", menu}, {"position", 9}}), Json(nullptr));
  EXPECT_EQ(bar_texts(), (std::vector<std::string>{"A", "C", "Sub"}));
}

TEST_F(MenuGroup, TheDefaultMenuHoldsTheEditItems) {
  const Json made = call("create_default", Json::object());
  const auto menu = made[0].get<std::uint64_t>();
  const Json top = call("items", {{"rid", menu}});
  const char* titles[] = {"File", "Edit", "Window"};
  ASSERT_EQ(top.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(top[i]["kind"], "submenu");
    EXPECT_EQ(call("text", {{"rid", top[i]["rid"]}}), titles[i]);
  }
  const Json edit = call("items", {{"rid", top[1]["rid"]}});
  const char* edit_texts[] = {"Undo", "Redo", "", "Cut", "Copy", "Paste", "", "Select All"};
  ASSERT_EQ(edit.size(), std::size(edit_texts));
  for (std::size_t i = 0; i < edit.size(); ++i) {
    EXPECT_EQ(edit[i]["kind"], "predefined");
    EXPECT_EQ(call("text", {{"rid", edit[i]["rid"]}}), edit_texts[i]) << i;
  }
  call("set_as_app_menu", {{"rid", menu}});
  EXPECT_EQ(bar_texts(), (std::vector<std::string>{"File", "Edit", "Window"}));
}

TEST_F(MenuGroup, AWindowMenuOutlastsLaterAppMenus) {
  const auto own = make("menu", {{"items", {make("item", {{"text", "Own"}})}}});
  const auto app = make("menu", {{"items", {make("item", {{"text", "App"}})}}});
  EXPECT_EQ(call("set_as_window_menu", {{"rid", own}}), Json(nullptr));
  EXPECT_EQ(bar_texts(), std::vector<std::string>{"Own"});
  call("set_as_app_menu", {{"rid", app}});
  EXPECT_EQ(bar_texts(), std::vector<std::string>{"Own"});
  // Replacing it gives back the one before.
  const Json before = call("set_as_window_menu", {{"rid", app}, {"window", "main"}});
  EXPECT_EQ(before["rid"], own);
  EXPECT_EQ(bar_texts(), std::vector<std::string>{"App"});
}

TEST_F(MenuGroup, APopupMapsAnOverrideRedirectWindowAndCloses) {
  const auto item = make("item", {{"id", "ctx"}, {"text", "Context"}});
  const auto menu = make("menu", {{"items", {item}}});
  const int before = override_redirect_windows();
  ASSERT_GE(before, 0);
  EXPECT_EQ(call("popup", {{"rid", menu}, {"position", {{"x", 20}, {"y", 30}}}}), Json(nullptr));
  ASSERT_TRUE(WebHarness::run_until([&] { return override_redirect_windows() > before; }));
  xdotool("key Escape");
  EXPECT_TRUE(WebHarness::run_until([&] { return override_redirect_windows() == before; }));

  // At the pointer, and an item chosen there reaches the page.
  call("popup", {{"rid", menu}});
  ASSERT_TRUE(WebHarness::run_until([&] { return override_redirect_windows() > before; }));
  xdotool("key Down Return");
  activations_become({"ctx"});
  EXPECT_TRUE(WebHarness::run_until([&] { return override_redirect_windows() == before; }));
}

TEST_F(MenuGroup, APageThatHasGoneReceivesNothing) {
  const auto old_item =
      make("item", {{"id", "old"}, {"text", "Old"}, {"accelerator", "Ctrl+Shift+Y"}});
  const auto old_menu = make("menu", {{"items", {old_item}}});
  call("set_as_app_menu", {{"rid", old_menu}});
  // A new document in the same web view, with a channel of the same number.
  ASSERT_TRUE(web().load_html(k_page, site_url("/app/other.html")));
  focus();
  const auto fresh =
      make("item", {{"id", "fresh"}, {"text", "Fresh"}, {"accelerator", "Ctrl+Shift+L"}});
  // The old page's item stays in the bar next to the new page's.
  call("append", {{"rid", old_menu}, {"items", {fresh}}});
  EXPECT_EQ(bar_texts(), (std::vector<std::string>{"Old", "Fresh"}));
  // The old page's activation finds its page gone and drops its channel.
  for (int tries = 0; tries < 10 && layer().channels.count("old") != 0; ++tries) {
    xdotool("key ctrl+shift+y");
    WebHarness::run_until([] { return layer().channels.count("old") == 0; },
                          std::chrono::seconds(2));
  }
  ASSERT_EQ(layer().channels.count("old"), 0u);
  type_until_heard("ctrl+shift+l", 1);
  const Json seen = activations();
  ASSERT_FALSE(seen.empty());
  // Only the new page's own item ever reached it.
  for (const auto& id : seen) EXPECT_EQ(id, "fresh");
}

// A page is counted from the moment its document commits: a menu its own
// script makes while it still loads belongs to it.
TEST_F(MenuGroup, AnItemMadeWhileThePageLoadsReachesIt) {
  ASSERT_TRUE(web().load_html(std::string(k_page) +
                                  "<script>window.made = window.__velloran.invoke("
                                  "'plugin:menu|new', {kind: 'item', options: {id: 'early',"
                                  " text: 'Early'}, handler: 7});</script>",
                              site_url("/app/early.html")));
  auto item = web().run("return (await window.made)[0];");
  ASSERT_TRUE(item.ok()) << item.error().message;
  const auto menu = make("menu", {{"items", {*item}}});
  call("set_as_app_menu", {{"rid", menu}});
  gtk_menu_item_activate(GTK_MENU_ITEM(find_item(bar(), "Early")));
  activations_become({"early"});
}

// Another web view's live page keeps its item ids: taking one would take
// that page's activations.
TEST_F(MenuGroup, AnItemIdOfAnotherLivePageIsRefused) {
  make("item", {{"id", "taken"}, {"text", "Mine"}});
  WebHarness other("main", web().app().shared_from_this());
  ASSERT_TRUE(other.load_html(k_page, site_url("/app/index.html")));
  auto r = other.run(
      "try { await window.__velloran.invoke('plugin:menu|new', {kind: 'item',"
      " options: {id: 'taken'}, handler: 7}); return 'made'; } catch (e) { return e; }");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(*r,
            "invalid args `options` for command `new`: the item id `taken` belongs to another "
            "page");
}

TEST_F(MenuGroup, AClosedMenuMakesLaterCallsAClearError) {
  const auto item = make("item", {{"text", "Soon gone"}});
  const auto menu = make("menu", {{"items", {item}}});
  call("set_as_app_menu", {{"rid", menu}});
  close_resource(menu);
  const std::string missing = "resource id " + std::to_string(menu) + " not found";
  EXPECT_EQ(rejection("plugin:menu|items", {{"rid", menu}}),
            "invalid args `rid` for command `items`: " + missing);
  EXPECT_EQ(rejection("plugin:menu|append", {{"rid", menu}, {"items", {item}}}),
            "invalid args `rid` for command `append`: " + missing);
  // What it showed stays until another menu replaces it.
  EXPECT_EQ(bar_texts(), std::vector<std::string>{"Soon gone"});
}

TEST_F(MenuGroup, ArgumentErrorsAreNamed) {
  const auto item = make("item", {{"text", "I"}});
  const auto check = make("check", {{"text", "C"}});
  const auto sub = make("submenu", {{"text", "S"}});
  const auto menu = make("menu", {{"items", {sub}}});
  const auto r = [](std::uint64_t v) { return std::to_string(v); };
  struct Case {
    std::string cmd;
    Json args;
    std::string error;
  };
  const Case cases[] = {
      {"new", Json::object(),
       "invalid args `kind` for command `new`: command new missing required key kind"},
      {"new",
       {{"kind", "button"}},
       "invalid args `kind` for command `new`: unknown kind \"button\", expected menu, submenu, "
       "item, check, icon or predefined"},
      {"new",
       {{"kind", "item"}, {"options", 3}},
       "invalid args `options` for command `new`: expected an object"},
      {"new",
       {{"kind", "item"}, {"options", {{"text", 5}}}},
       "invalid args `options` for command `new`: `text` must be a string"},
      {"new",
       {{"kind", "item"}, {"options", {{"id", ""}}}},
       "invalid args `options` for command `new`: `id` must be a non-empty string"},
      {"new",
       {{"kind", "item"}, {"options", {{"accelerator", "Ctrl+Nope"}}}},
       "invalid args `options` for command `new`: invalid accelerator \"Ctrl+Nope\": unknown key "
       "\"Nope\""},
      {"new",
       {{"kind", "predefined"}, {"options", {{"item", "teleport"}}}},
       "invalid args `options` for command `new`: `item` must be one of separator, undo, redo, "
       "cut, copy, paste, select_all, minimize, maximize, fullscreen, close_window, quit"},
      {"new",
       {{"kind", "item"}, {"handler", "x"}},
       "invalid args `handler` for command `new`: expected a channel number or null"},
      {"new",
       {{"kind", "menu"}, {"options", {{"items", {menu}}}}},
       "invalid args `options` for command `new`: resource id " + r(menu) +
           " is a menu; only items and submenus go into a menu"},
      {"append",
       {{"rid", item}, {"items", {check}}},
       "invalid args `rid` for command `append`: resource id " + r(item) +
           " is an item, not a menu or submenu"},
      {"append",
       {{"rid", sub}, {"items", {sub}}},
       "invalid args `items` for command `append`: resource id " + r(sub) +
           " holds the menu it would be added to"},
      {"append",
       {{"rid", sub}, {"items", {"x"}}},
       "invalid args `items` for command `append`: expected a list of resource ids, found \"x\""},
      {"append",
       {{"rid", sub}},
       "invalid args `items` for command `append`: command append missing required key items"},
      {"insert",
       {{"rid", sub}, {"items", {item}}, {"position", 5}},
       "invalid args `position` for command `insert`: position 5 is past the end of a menu of 0 "
       "items"},
      {"remove",
       {{"rid", sub}, {"item", check}},
       "invalid args `item` for command `remove`: the item is not in this menu"},
      {"text",
       {{"rid", menu}},
       "invalid args `rid` for command `text`: resource id " + r(menu) +
           " is a menu, not a menu item"},
      {"text",
       {{"rid", 999999}},
       "invalid args `rid` for command `text`: resource id 999999 not found"},
      {"text",
       {{"rid", -1}},
       "invalid args `rid` for command `text`: invalid type: integer `-1`, expected an unsigned "
       "integer"},
      {"set_text",
       {{"rid", item}},
       "invalid args `text` for command `set_text`: command set_text missing required key text"},
      {"set_checked",
       {{"rid", item}, {"checked", true}},
       "invalid args `rid` for command `set_checked`: resource id " + r(item) +
           " is not a check item"},
      {"set_checked",
       {{"rid", check}, {"checked", "yes"}},
       "invalid args `checked` for command `set_checked`: invalid type: string \"yes\", expected "
       "a boolean"},
      {"set_icon",
       {{"rid", item}, {"icon", nullptr}},
       "invalid args `rid` for command `set_icon`: resource id " + r(item) +
           " is not an icon item"},
      {"set_accelerator",
       {{"rid", item}, {"accelerator", 4}},
       "invalid args `accelerator` for command `set_accelerator`: expected a string or null"},
      {"set_accelerator",
       {{"rid", sub}, {"accelerator", nullptr}},
       "invalid args `rid` for command `set_accelerator`: a submenu has no accelerator"},
      {"set_as_app_menu",
       {{"rid", sub}},
       "invalid args `rid` for command `set_as_app_menu`: resource id " + r(sub) +
           " is a submenu, not a menu"},
      {"set_as_window_menu",
       {{"rid", menu}, {"window", "nowhere"}},
       "invalid args `window` for command `set_as_window_menu`: no window labelled \"nowhere\""},
      {"popup",
       {{"rid", menu}, {"position", {{"x", "left"}}}},
       "invalid args `position` for command `popup`: expected {x, y} in logical pixels"},
      {"get",
       {{"rid", menu}},
       "invalid args `id` for command `get`: command get missing required key id"},
      {"set_as_windows_menu_for_nsapp",
       {{"rid", sub}},
       "Command plugin:menu|set_as_windows_menu_for_nsapp is not supported on this platform"},
      {"set_as_help_menu_for_nsapp",
       {{"rid", sub}},
       "Command plugin:menu|set_as_help_menu_for_nsapp is not supported on this platform"},
      {"no_such_command", Json::object(), "Command plugin:menu|no_such_command not allowed by ACL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd + " " + c.args.dump());
    EXPECT_EQ(rejection("plugin:menu|" + c.cmd, c.args), c.error);
  }
}

}  // namespace
