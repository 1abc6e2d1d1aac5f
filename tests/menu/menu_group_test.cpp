// The "menu" group through the real bridge in a real web view, in a window
// that carries a menu bar, driven with xdotool under Xvfb and openbox.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "lib/dispatch.hpp"
#include "menu/activation.hpp"
#include "menu/menu.hpp"
#include "web_harness.hpp"
#include "window/window_impl.hpp"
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

  // Runs page script that has `menu(cmd, args)` for this group's calls,
  // `refusal(cmd, args)` for the text of a call that must fail,
  // `chain(n, name)` for n submenus each inside the next (the innermost
  // holding an item with the id name + "-item"), giving the outermost's rid,
  // and `each(n, f)` for the answers of f(0) .. f(n - 1), a hundred calls at
  // a time.
  static Json script(const std::string& body) {
    auto r = web().run(R"(
const menu = (cmd, args) => window.__velloran.invoke('plugin:menu|' + cmd, args);
const each = async (n, f) => {
  const out = [];
  for (let i = 0; i < n; i += 100)
    out.push(...await Promise.all(Array.from({length: Math.min(100, n - i)}, (_, k) => f(i + k))));
  return out;
};
const refusal = (cmd, args) => menu(cmd, args).then(() => 'resolved', (e) => e);
const chain = async (n, name) => {
  let inner = (await menu('new', {kind: 'item', options: {id: name + '-item', text: name}}))[0];
  for (let level = n; level >= 1; --level)
    inner = (await menu('new', {kind: 'submenu', options: {text: name + ' ' + level, items: [inner]}}))[0];
  return inner;
};
)" + body);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r ? *r : Json();
  }
  // `count` new items appended to the menu `rid`, a thousand to a call.
  static void append_new_items(std::uint64_t rid, std::size_t count) {
    for (std::size_t done = 0; done < count; done += 10000) {
      const std::size_t n = std::min<std::size_t>(10000, count - done);
      ASSERT_EQ(script("const n = " + std::to_string(n) + R"(;
for (let i = 0; i < n; i += 1000) {
  const made = await each(Math.min(1000, n - i),
      () => menu('new', {kind: 'item', options: {text: 'many'}}));
  await menu('append', {rid: )" +
                       std::to_string(rid) + R"(, items: made.map((m) => m[0])});
}
return true;)"),
                true);
    }
  }
  static std::vector<GtkWidget*> children_of(GtkWidget* shell) {
    std::vector<GtkWidget*> out;
    GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
    for (GList* l = children; l; l = l->next) out.push_back(GTK_WIDGET(l->data));
    g_list_free(children);
    return out;
  }
  static std::string label_of(GtkWidget* item) {
    auto* label = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(item), "velloran-menu-label"));
    return label ? gtk_label_get_text(GTK_LABEL(label)) : "";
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

  // The menu or item page script holds as `rid`.
  static std::shared_ptr<shell::gtk::MenuNode> node_of(std::uint64_t rid) {
    for (std::uint64_t view = 1; view < 1000; ++view)
      if (auto n = web().app().resources.get_as<shell::gtk::MenuNode>(
              view, "main", static_cast<shell::gtk::ResourceId>(rid)))
        return *n;
    return nullptr;
  }

  static void close_resource(std::uint64_t rid) {
    // The web view's table, whichever bridge id the harness's view has.
    static std::uint64_t s_view = 1;
    for (std::uint64_t tries = 0; tries < 1000; ++tries, s_view = s_view % 1000 + 1)
      if (web().app().resources.close(s_view, static_cast<shell::gtk::ResourceId>(rid))) return;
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

// Keeps the main loop busy while it lasts, as a page's work does: a source
// always ready, below the web engine's messages and the drawing, so that
// these go on, and above the work the toolkit leaves for an idle loop,
// which waits until it ends.
class BusyLoop {
 public:
  BusyLoop()
      : m_source(g_idle_add_full(
            G_PRIORITY_HIGH_IDLE + 50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; },
            nullptr, nullptr)) {}
  ~BusyLoop() { g_source_remove(m_source); }
  BusyLoop(const BusyLoop&) = delete;
  BusyLoop& operator=(const BusyLoop&) = delete;

 private:
  guint m_source;
};

// Until the loop has once had nothing to do but idle work.
bool loop_went_idle() {
  auto idle = std::make_shared<bool>(false);
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer p) -> gboolean {
        **static_cast<std::shared_ptr<bool>*>(p) = true;
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<bool>(idle),
      [](gpointer p) { delete static_cast<std::shared_ptr<bool>*>(p); });
  return WebHarness::run_until([&] { return *idle; });
}

// A shortcut the page has just given works at once, however busy the loop:
// the user who presses it right after the page set it is not ignored. Each
// way a shortcut reaches the window's bar, each with a key of its own.
TEST_F(MenuGroup, AShortcutWorksAsSoonAsThePageHasGivenIt) {
  enum class Way { AppMenu, WindowMenu, PutIn, Given };
  struct Case {
    const char* how;
    Way way;
    const char* id;
    const char* accelerator;
    const char* keys;
  };
  const Case cases[] = {
      {"a menu set as the application's", Way::AppMenu, "as-app", "Ctrl+Shift+H", "ctrl+shift+h"},
      {"a menu set as the window's", Way::WindowMenu, "as-window", "Ctrl+Shift+J", "ctrl+shift+j"},
      {"an item put into the shown menu", Way::PutIn, "put-in", "Ctrl+Shift+M", "ctrl+shift+m"},
      {"a shortcut given to a shown item", Way::Given, "given", "Ctrl+Shift+P", "ctrl+shift+p"},
  };
  Json heard = Json::array();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    layer().set_app_menu(web().app(), nullptr);
    layer().set_window_menu(*s_window, nullptr);
    Json options{{"id", c.id}, {"text", c.id}};
    if (c.way != Way::Given) options["accelerator"] = c.accelerator;
    const auto item = make("item", options);
    const auto menu =
        make("menu", {{"items", c.way == Way::PutIn ? Json::array() : Json::array({item})}});
    if (c.way == Way::PutIn || c.way == Way::Given) call("set_as_app_menu", {{"rid", menu}});
    // The window has taken in every shortcut before, and the key table it
    // built from them is the one a new shortcut must reach.
    ASSERT_TRUE(loop_went_idle());
    {
      BusyLoop busy;
      switch (c.way) {
        case Way::AppMenu:
          call("set_as_app_menu", {{"rid", menu}});
          break;
        case Way::WindowMenu:
          call("set_as_window_menu", {{"rid", menu}});
          break;
        case Way::PutIn:
          call("append", {{"rid", menu}, {"items", {item}}});
          break;
        case Way::Given:
          call("set_accelerator", {{"rid", item}, {"accelerator", c.accelerator}});
          break;
      }
      heard.push_back(c.id);
      type_until_heard(c.keys, heard.size());
    }
    activations_become(heard);
  }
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

  // A position far off every screen puts the menu at its edge.
  EXPECT_EQ(call("popup", {{"rid", menu}, {"position", {{"x", 1e20}, {"y", -1e300}}}}),
            Json(nullptr));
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
  for (int tries = 0; tries < 10 && layer().routes.count("old") != 0; ++tries) {
    xdotool("key ctrl+shift+y");
    WebHarness::run_until([] { return layer().routes.count("old") == 0; }, std::chrono::seconds(2));
  }
  ASSERT_EQ(layer().routes.count("old"), 0u);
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
  EXPECT_EQ(*r, "the item id `taken` belongs to another page");
}

TEST_F(MenuGroup, AClosedMenuMakesLaterCallsAClearError) {
  const auto item = make("item", {{"text", "Soon gone"}});
  const auto menu = make("menu", {{"items", {item}}});
  call("set_as_app_menu", {{"rid", menu}});
  close_resource(menu);
  const std::string missing = "resource id " + std::to_string(menu) + " not found";
  EXPECT_EQ(rejection("plugin:menu|items", {{"rid", menu}}), missing);
  EXPECT_EQ(rejection("plugin:menu|append", {{"rid", menu}, {"items", {item}}}), missing);
  // What it showed stays until another menu replaces it.
  EXPECT_EQ(bar_texts(), std::vector<std::string>{"Soon gone"});
}

// A change to a shown menu changes its widgets in place: the others stay
// the very same widgets, in the menu's order.
TEST_F(MenuGroup, AChangeToAShownMenuKeepsTheOtherWidgets) {
  std::vector<std::uint64_t> items;
  for (const char* text : {"A", "B", "C", "D"})
    items.push_back(make("item", {{"text", text}}, false));
  const auto sub = make("submenu", {{"text", "Letters"}, {"items", items}}, false);
  const auto menu = make("menu", {{"items", {sub}}}, false);
  call("set_as_window_menu", {{"rid", menu}});
  GtkWidget* shell = gtk_menu_item_get_submenu(GTK_MENU_ITEM(find_item(bar(), "Letters")));
  const auto labels = [&] {
    std::vector<std::string> out;
    for (GtkWidget* w : children_of(shell)) out.push_back(label_of(w));
    return out;
  };
  const auto before = children_of(shell);

  const auto x = make("item", {{"text", "X"}}, false);
  call("append", {{"rid", sub}, {"items", {x}}});
  call("insert", {{"rid", sub}, {"items", {x, items[0]}}, {"position", 2}});
  call("remove", {{"rid", sub}, {"item", items[2]}});
  EXPECT_EQ(labels(), (std::vector<std::string>{"A", "B", "X", "A", "D", "X"}));
  const auto after = children_of(shell);
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(after[1], before[1]);
  EXPECT_EQ(after[4], before[3]);

  // An item in three places changes in each; taken from one, the others stay.
  call("set_text", {{"rid", x}, {"text", "Y"}});
  EXPECT_EQ(labels(), (std::vector<std::string>{"A", "B", "Y", "A", "D", "Y"}));
  EXPECT_EQ(call("remove_at", {{"rid", sub}, {"position", 2}})["rid"], x);
  call("remove_at", {{"rid", sub}, {"position", 0}});
  call("set_text", {{"rid", x}, {"text", "Z"}});
  call("set_text", {{"rid", items[0]}, {"text", "a"}});
  EXPECT_EQ(labels(), (std::vector<std::string>{"B", "a", "D", "Z"}));
  EXPECT_EQ(children_of(shell)[0], before[1]);
  call("remove_at", {{"rid", sub}, {"position", 1}});
  call("set_text", {{"rid", items[0]}, {"text", "gone"}});
  EXPECT_EQ(labels(), (std::vector<std::string>{"B", "D", "Z"}));
  EXPECT_TRUE(node_of(items[0])->widgets().empty());
  EXPECT_EQ(node_of(x)->widgets().size(), 1u);

  // A submenu taken out and put back deeper is shown there.
  const auto inner = make("submenu", {{"text", "Inner"}}, false);
  call("remove", {{"rid", menu}, {"item", sub}});
  EXPECT_TRUE(children_of(bar()).empty());
  call("append", {{"rid", inner}, {"items", {sub}}});
  EXPECT_EQ(rejection("plugin:menu|append", {{"rid", menu}, {"items", {sub}}}),
            "resource id " + std::to_string(sub) +
                " is a submenu in a menu already; a submenu is in one menu at a time");
  EXPECT_EQ(rejection("plugin:menu|append", {{"rid", sub}, {"items", {inner}}}),
            "resource id " + std::to_string(inner) + " holds the menu it would be added to");
  call("append", {{"rid", menu}, {"items", {inner}}});
  GtkWidget* moved = gtk_menu_item_get_submenu(GTK_MENU_ITEM(find_item(bar(), "Letters")));
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(children_of(moved).size(), 3u);
  call("remove", {{"rid", menu}, {"item", inner}});

  // Many items into a long shown menu, near its start and at its end: the
  // order is the menu's.
  const Json order = script(R"(
const make = (from, n) => each(n,
    (i) => menu('new', {kind: 'item', options: {text: String(from + i)}}).then((m) => m[0]));
const long = (await menu('new', {kind: 'submenu', options: {text: 'Long'}}))[0];
await menu('append', {rid: long, items: await make(0, 1000)});
await menu('append', {rid: long, items: await make(2000, 1000)});
await menu('append', {rid: )" +
                            std::to_string(menu) + R"(, items: [long]});
await menu('insert', {rid: long, items: await make(1000, 1000), position: 1000});
await menu('append', {rid: long, items: await make(3000, 1500)});
return (await menu('items', {rid: long})).length;)");
  EXPECT_EQ(order, 4500);
  const auto numbers =
      children_of(gtk_menu_item_get_submenu(GTK_MENU_ITEM(find_item(bar(), "Long"))));
  ASSERT_EQ(numbers.size(), 4500u);
  for (std::size_t i = 0; i < numbers.size(); ++i)
    ASSERT_EQ(label_of(numbers[i]), std::to_string(i)) << i;
}

// The bound on items: a menu of that many, its submenus' included, is shown
// as a window menu; one more is refused, far more too, and the program
// goes on answering.
TEST_F(MenuGroup, AMenuAtTheItemBoundIsShown) {
  const std::size_t max = shell::k_max_menu_items;
  const auto sub = make("submenu", {{"text", "Many"}}, false);
  append_new_items(sub, max - 1);
  const auto menu = make("menu", {{"items", {sub}}}, false);
  EXPECT_EQ(call("set_as_window_menu", {{"rid", menu}}), Json(nullptr));
  GtkWidget* many = find_item(bar(), "Many");
  ASSERT_NE(many, nullptr);
  const auto shown = children_of(gtk_menu_item_get_submenu(GTK_MENU_ITEM(many)));
  ASSERT_EQ(shown.size(), max - 1);
  EXPECT_EQ(label_of(shown.back()), "many");

  const auto extra = make("item", {{"text", "one more"}}, false);
  const std::string rid = "resource id " + std::to_string(extra);
  EXPECT_EQ(rejection("plugin:menu|append", {{"rid", sub}, {"items", {extra}}}),
            "a menu holds at most 5000 items, its submenus' included; adding " + rid +
                " would make 5001");
  EXPECT_EQ(rejection("plugin:menu|new", {{"kind", "menu"}, {"options", {{"items", {extra}}}}}),
            "resolved");
  // An item may stand in many places: a submenu holding one 4,000 times.
  const auto other = make("submenu", {{"text", "Other"}}, false);
  ASSERT_EQ(script("const ids = Array(1000).fill(" + std::to_string(extra) +
                   "); for (let i = 0; i < 4; ++i) await menu('append', {rid: " +
                   std::to_string(other) + ", items: ids}); return true;"),
            true);
  EXPECT_EQ(rejection("plugin:menu|append", {{"rid", sub}, {"items", {other}}}),
            "a menu holds at most 5000 items, its submenus' included; adding resource id " +
                std::to_string(other) + " would make 9001");
  EXPECT_EQ(children_of(gtk_menu_item_get_submenu(GTK_MENU_ITEM(many))).size(), max - 1);
  EXPECT_EQ(call("text", {{"rid", extra}}), "one more");
}

// A window of the application beside the harness's, with a content box for
// its menu bar; it leaves the registry and is destroyed with this.
struct OtherWindow {
  OtherWindow(shell::AppState& app, const std::string& label) : app(app) {
    GtkWidget* top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(top), box);
    gtk_widget_show_all(top);
    impl = std::make_shared<shell::WindowImpl>(app.weak_from_this(), label);
    impl->window = GTK_WINDOW(g_object_ref(top));
    impl->content = GTK_BOX(box);
    app.add_window(impl);
    shell::gtk::attach_window_menu(app, impl);
  }
  ~OtherWindow() {
    app.remove_window(impl->label);
    gtk_widget_destroy(GTK_WIDGET(impl->window));
  }
  // The items of its menu bar.
  std::size_t bar_items() const {
    GtkWidget* bar = shell::gtk::menu_layer_of(app)->menubar_of(impl->label);
    if (bar == nullptr) return 0;
    GList* children = gtk_container_get_children(GTK_CONTAINER(bar));
    const std::size_t n = g_list_length(children);
    g_list_free(children);
    return n;
  }
  shell::AppState& app;
  std::shared_ptr<shell::WindowImpl> impl;
};

// A larger image is shown shrunk to 16 x 16, a picture made once for the
// item and shown by every window, however large the image.
TEST_F(MenuGroup, AnIconIsShrunkOnceForEveryWindowShowingIt) {
  OtherWindow second(web().app(), "second");
  std::vector<std::uint8_t> rgba;
  for (int i = 0; i < 64 * 32; ++i) rgba.insert(rgba.end(), {10, 20, 30, 255});
  const auto image_rid = web().app().resources.add_to_app(
      std::make_shared<shell::gtk::ImageResource>(std::move(rgba), 64, 32));
  const auto icon = make("icon", {{"text", "Big"}, {"icon", image_rid}});
  call("set_as_app_menu", {{"rid", make("menu", {{"items", {icon}}})}});
  const auto picture = [](GtkWidget* bar) -> GdkPixbuf* {
    GtkWidget* item = find_item(bar, "Big");
    if (item == nullptr) return nullptr;
    auto* image = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(item), "velloran-menu-image"));
    return image ? gtk_image_get_pixbuf(GTK_IMAGE(image)) : nullptr;
  };
  GdkPixbuf* shown = picture(bar());
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(shown), 16);
  EXPECT_EQ(gdk_pixbuf_get_height(shown), 16);
  const guchar* first = gdk_pixbuf_read_pixels(shown);
  EXPECT_EQ(std::vector<int>(first, first + 4), (std::vector<int>{10, 20, 30, 255}));
  EXPECT_EQ(picture(layer().menubar_of("second")), shown);
  layer().set_app_menu(web().app(), nullptr);
}

// What menu bars and context menus show, all windows together, stays within
// one budget of item widgets: a bar costs what every window showing it
// costs. What would pass it is refused before anything is shown, and what
// goes makes room again.
TEST_F(MenuGroup, TheMenusShownStayWithinTheProgramsBudget) {
  const std::size_t max = shell::k_max_menu_widgets;
  ASSERT_EQ(max, 5000u);
  // A bar of n items: a submenu and its n - 1.
  const auto bar_of = [&](std::size_t n) {
    const auto sub = make("submenu", {{"text", "Sub"}}, false);
    append_new_items(sub, n - 1);
    return std::pair{make("menu", {{"items", {sub}}}, false), sub};
  };
  const auto too_many = [](std::size_t n) {
    return "too many menu items shown: this would show " + std::to_string(n) +
           " in all windows and context menus together; at most 5000 are shown at once";
  };
  const auto shown = shell::gtk::MenuNode::widgets_shown;
  ASSERT_EQ(shown(), 0u);
  OtherWindow second(web().app(), "second"), third(web().app(), "third");

  // Three windows: a bar of 2,000 items would take 6,000.
  const auto [large, large_sub] = bar_of(2000);
  EXPECT_EQ(rejection("plugin:menu|set_as_app_menu", {{"rid", large}}), too_many(6000));
  EXPECT_EQ(shown(), 0u);
  EXPECT_EQ(second.bar_items(), 0u);
  const auto [app_bar, app_sub] = bar_of(1500);
  EXPECT_EQ(call("set_as_app_menu", {{"rid", app_bar}}), Json(nullptr));
  EXPECT_EQ(shown(), 4500u);
  EXPECT_EQ(second.bar_items(), 1u);

  // A context menu counts too.
  const auto [popup, popup_sub] = bar_of(501);
  EXPECT_EQ(rejection("plugin:menu|popup", {{"rid", popup}}), too_many(5001));
  // A window's own bar takes the place of the application menu there.
  EXPECT_EQ(call("set_as_window_menu", {{"rid", large}}), Json(nullptr));
  EXPECT_EQ(shown(), max);
  // An item more in a menu shown in two windows takes two.
  const auto extra = make("item", {{"text", "extra"}}, false);
  EXPECT_EQ(rejection("plugin:menu|append", {{"rid", app_sub}, {"items", {extra}}}),
            too_many(5002));
  {
    // A window made now keeps an empty bar.
    OtherWindow fourth(web().app(), "fourth");
    EXPECT_EQ(fourth.bar_items(), 0u);
    EXPECT_EQ(shown(), max);
  }
  // What goes makes room.
  layer().set_window_menu(*s_window, nullptr);
  EXPECT_EQ(shown(), 3000u);
  EXPECT_EQ(call("append", {{"rid", app_sub}, {"items", {extra}}}), Json(nullptr));
  EXPECT_EQ(shown(), 3002u);
  layer().set_app_menu(web().app(), nullptr);
  EXPECT_EQ(shown(), 0u);
}

// The bound on depth: a chain of that many submenus is shown and searched;
// one more level is refused from below and from above, far more too.
TEST_F(MenuGroup, SubmenusNestToTheDepthBound) {
  const std::size_t max = shell::k_max_menu_depth;
  const std::string n = std::to_string(max);
  const Json top = script("return await chain(" + n + ", 'deep');");
  const Json over = script("return await refusal('new', {kind: 'submenu', options: {items: [" +
                           top.dump() + "]}});");
  EXPECT_EQ(over,
            "submenus nest at most 64 deep; adding resource id " + top.dump() + " would make 65");
  const auto menu = make("menu", {{"items", {top}}}, false);
  EXPECT_EQ(call("set_as_window_menu", {{"rid", menu}}), Json(nullptr));
  const Json deepest = call("get", {{"rid", menu}, {"id", "deep-item"}});
  EXPECT_EQ(deepest["kind"], "item");
  EXPECT_EQ(call("text", {{"rid", deepest["rid"]}}), "deep");

  // Every level is shown, each in the one above.
  GtkWidget* item = find_item(bar(), "deep 1");
  for (std::size_t level = 1; level <= max && item != nullptr; ++level) {
    EXPECT_EQ(label_of(item), "deep " + std::to_string(level));
    GtkWidget* shell = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item));
    ASSERT_NE(shell, nullptr) << level;
    const auto inside = children_of(shell);
    ASSERT_EQ(inside.size(), 1u) << level;
    item = inside[0];
  }
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(label_of(item), "deep");

  // The innermost submenu, shown, takes no submenu more.
  const Json innermost = script("let rid = " + top.dump() + "; for (let i = 1; i < " + n +
                                "; ++i) rid = (await menu('items', {rid}))[0].rid; return rid;");
  const auto free = make("submenu", {{"text", "free"}}, false);
  EXPECT_EQ(rejection("plugin:menu|append", {{"rid", innermost}, {"items", {free}}}),
            "submenus nest at most 64 deep; adding resource id " + std::to_string(free) +
                " would make 65");
  // Far over: a second chain as deep below the first.
  const Json second = script("return await chain(" + n + ", 'second');");
  EXPECT_EQ(
      rejection("plugin:menu|append", {{"rid", innermost}, {"items", {second}}}),
      "submenus nest at most 64 deep; adding resource id " + second.dump() + " would make 128");
  // A page that sets out to nest 100,000 deep gets 64 and is refused the 65th.
  const Json attempt = script(R"(
let inner = (await menu('new', {kind: 'item'}))[0];
for (let level = 1; level <= 100000; ++level) {
  try {
    inner = (await menu('new', {kind: 'submenu', options: {items: [inner]}}))[0];
  } catch (error) {
    return {level, error, outermost: inner};
  }
}
return 'never refused';)");
  EXPECT_EQ(attempt["level"], 65);
  EXPECT_EQ(attempt["error"], "submenus nest at most 64 deep; adding resource id " +
                                  attempt["outermost"].dump() + " would make 65");
  EXPECT_EQ(call("get", {{"rid", menu}, {"id", "deep-item"}}), deepest);
  // The shown chain is unchanged.
  EXPECT_EQ(children_of(bar()).size(), 1u);
}

// The bound on objects: menus and items alive at once, all pages together.
// Released ones make room again.
TEST_F(MenuGroup, TheObjectBoundIsKeptAndReleasedObjectsMakeRoom) {
  const std::size_t max = shell::k_max_menu_objects;
  // Up to the bound, the last one made by itself.
  const std::size_t before = shell::gtk::MenuNode::alive();
  const std::size_t bulk = max - before - 1;
  const Json made = script("const n = " + std::to_string(bulk) + R"(; const rids = [];
for (const m of await each(n, () => menu('new', {kind: 'item'}))) rids.push(m[0]);
return rids;)");
  ASSERT_EQ(made.size(), bulk);
  const auto last = make("check", {{"text", "last"}}, false);
  EXPECT_EQ(shell::gtk::MenuNode::alive(), max);

  const std::string full = "too many menus and menu items: at most 200000 exist at once";
  EXPECT_EQ(rejection("plugin:menu|new", {{"kind", "item"}}), full);
  EXPECT_EQ(rejection("plugin:menu|new", {{"kind", "submenu"}, {"options", {{"items", {last}}}}}),
            full);
  EXPECT_EQ(rejection("plugin:menu|create_default", Json::object()), full);
  // Far over: a page that goes on asking is refused each time and answered.
  EXPECT_EQ(script(R"(let refused = 0;
for (let i = 0; i < 2000; ++i)
  if ((await refusal('new', {kind: 'item'})) === ')" +
                   full + R"(') ++refused;
return refused;)"),
            2000);
  EXPECT_EQ(call("is_checked", {{"rid", last}}), false);

  // Released ones make room: the default menu needs 16.
  close_resource(last);
  EXPECT_EQ(rejection("plugin:menu|create_default", Json::object()), full);
  for (std::size_t i = 0; i < 15; ++i) close_resource(made[i].get<std::uint64_t>());
  EXPECT_TRUE(call("create_default", Json::object()).is_array());
  EXPECT_EQ(shell::gtk::MenuNode::alive(), max);
  for (std::size_t i = 15; i < made.size(); ++i) close_resource(made[i].get<std::uint64_t>());
  EXPECT_EQ(shell::gtk::MenuNode::alive(), before + shell::gtk::k_default_menu_objects);
}

// The bound on accelerators in one menu bar: at it the bar is shown with
// every shortcut; one more is refused however it would come, far more too.
TEST_F(MenuGroup, AMenuBarHoldsAtMostTheBoundOfAccelerators) {
  const std::size_t max = shell::k_max_menu_shortcuts;
  const Json sub = script("const n = " + std::to_string(max) + R"(;
const keys = ['F1', 'F2', 'F3', 'F4', 'F5', 'F6', 'F7', 'F8', 'F9', 'F10', 'F11', 'F12'];
const made = await each(n, (i) => menu('new',
    {kind: 'item', options: {text: 'key ' + i, accelerator: 'Ctrl+Alt+' + keys[i % 12]}}));
return (await menu('new', {kind: 'submenu', options: {text: 'Keys', items: made.map((m) => m[0])}}))[0];)");
  const auto menu = make("menu", {{"items", {sub}}}, false);
  EXPECT_EQ(call("set_as_window_menu", {{"rid", menu}}), Json(nullptr));
  // The labels show their shortcuts.
  GtkWidget* keys = find_item(bar(), "Keys");
  ASSERT_NE(keys, nullptr);
  const auto shown = children_of(gtk_menu_item_get_submenu(GTK_MENU_ITEM(keys)));
  ASSERT_EQ(shown.size(), max);
  guint key = 0;
  GdkModifierType mods{};
  gtk_accel_label_get_accel(
      GTK_ACCEL_LABEL(g_object_get_data(G_OBJECT(shown[13]), "velloran-menu-label")), &key, &mods);
  EXPECT_EQ(key, static_cast<guint>(GDK_KEY_F2));
  EXPECT_EQ(mods, GdkModifierType(GDK_CONTROL_MASK | GDK_MOD1_MASK));

  const std::string over = "a menu bar holds at most 1000 accelerators; this would make ";
  const auto one = make("item", {{"text", "one"}, {"accelerator", "Ctrl+1"}}, false);
  const auto plain = make("item", {{"text", "plain"}}, false);
  EXPECT_EQ(rejection("plugin:menu|append", {{"rid", sub}, {"items", {one}}}), over + "1001");
  EXPECT_EQ(call("append", {{"rid", sub}, {"items", {plain}}}), Json(nullptr));
  EXPECT_EQ(rejection("plugin:menu|set_accelerator", {{"rid", plain}, {"accelerator", "Ctrl+2"}}),
            over + "1001");
  // Another shortcut for an item that has one adds none.
  const Json first = call("items", {{"rid", sub}})[0]["rid"];
  EXPECT_EQ(call("set_accelerator", {{"rid", first}, {"accelerator", "Ctrl+3"}}), Json(nullptr));

  // Just over as a whole menu: refused as a window menu and as the
  // application's; the bar shown stays as it was.
  call("remove", {{"rid", menu}, {"item", sub}});
  const auto with_one = make("submenu", {{"text", "One"}, {"items", {one}}}, false);
  const auto over_menu = make("menu", {{"items", {sub, with_one}}}, false);
  EXPECT_EQ(rejection("plugin:menu|set_as_window_menu", {{"rid", over_menu}}), over + "1001");
  EXPECT_EQ(rejection("plugin:menu|set_as_app_menu", {{"rid", over_menu}}), over + "1001");
  // Far over: one item three thousand times.
  const Json many =
      script("return (await menu('new', {kind: 'submenu', options: {items: Array(3000).fill(" +
             std::to_string(one) + ")}}))[0];");
  const auto many_menu = make("menu", {{"items", {many}}}, false);
  EXPECT_EQ(rejection("plugin:menu|set_as_window_menu", {{"rid", many_menu}}), over + "3000");
  EXPECT_EQ(children_of(bar()).empty(), true);
  call("remove", {{"rid", over_menu}, {"item", sub}});
  call("append", {{"rid", menu}, {"items", {sub}}});
  EXPECT_EQ(children_of(gtk_menu_item_get_submenu(GTK_MENU_ITEM(find_item(bar(), "Keys")))).size(),
            max + 1);
  call("remove", {{"rid", many_menu}, {"item", many}});
  EXPECT_EQ(rejection("plugin:menu|append", {{"rid", sub}, {"items", {many}}}), over + "4000");
  EXPECT_EQ(call("text", {{"rid", one}}), "one");
}

// What cannot be read as the argument asks (missing, of another type, not
// one of the names allowed) carries the argument prefix; what names
// something absent or unfit is the bare text.
TEST_F(MenuGroup, ErrorTexts) {
  const auto item = make("item", {{"text", "I"}});
  const auto check = make("check", {{"text", "C"}});
  const auto sub = make("submenu", {{"text", "S"}});
  const auto menu = make("menu", {{"items", {sub}}});
  const auto free_sub = make("submenu", {{"text", "F"}});
  const auto image = web().app().resources.add_to_app(
      std::make_shared<shell::gtk::ImageResource>(std::vector<std::uint8_t>(4, 0), 1, 1));
  const auto r = [](std::uint64_t v) { return "resource id " + std::to_string(v); };
  struct Case {
    std::string cmd;
    Json args;
    std::string error;
  };
  const Case cases[] = {
      // Arguments that cannot be read.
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
       {{"kind", "item"}, {"options", {{"accelerator", 7}}}},
       "invalid args `options` for command `new`: expected a string or null"},
      {"new",
       {{"kind", "predefined"}, {"options", {{"item", "teleport"}}}},
       "invalid args `options` for command `new`: `item` must be one of separator, undo, redo, "
       "cut, copy, paste, select_all, minimize, maximize, fullscreen, close_window, quit"},
      {"new",
       {{"kind", "icon"}, {"options", {{"icon", "x"}}}},
       "invalid args `options` for command `new`: `icon` must be an image resource id"},
      {"new",
       {{"kind", "item"}, {"handler", "x"}},
       "invalid args `handler` for command `new`: expected a channel number or null"},
      {"new",
       {{"kind", "menu"}, {"options", {{"items", 5}}}},
       "invalid args `options` for command `new`: expected a list of resource ids"},
      {"append",
       {{"rid", sub}, {"items", {"x"}}},
       "invalid args `items` for command `append`: expected a list of resource ids, found \"x\""},
      {"append",
       {{"rid", sub}},
       "invalid args `items` for command `append`: command append missing required key items"},
      {"text",
       {{"rid", -1}},
       "invalid args `rid` for command `text`: invalid type: integer `-1`, expected an unsigned "
       "integer"},
      {"text",
       {{"rid", 4294967296ull}},
       "invalid args `rid` for command `text`: resource id out of range"},
      {"set_text",
       {{"rid", item}},
       "invalid args `text` for command `set_text`: command set_text missing required key text"},
      {"set_checked",
       {{"rid", check}, {"checked", "yes"}},
       "invalid args `checked` for command `set_checked`: invalid type: string \"yes\", expected "
       "a boolean"},
      {"set_icon",
       {{"rid", make("icon", {{"text", "P"}})}, {"icon", "x"}},
       "invalid args `icon` for command `set_icon`: expected an image resource id or null"},
      {"set_accelerator",
       {{"rid", item}, {"accelerator", 4}},
       "invalid args `accelerator` for command `set_accelerator`: expected a string or null"},
      {"set_accelerator",
       {{"rid", item}},
       "invalid args `accelerator` for command `set_accelerator`: command set_accelerator missing "
       "required key accelerator"},
      {"set_as_window_menu",
       {{"rid", menu}, {"window", 5}},
       "invalid args `window` for command `set_as_window_menu`: expected a window label"},
      {"popup",
       {{"rid", menu}, {"position", {{"x", "left"}}}},
       "invalid args `position` for command `popup`: expected {x, y} in logical pixels"},
      {"get",
       {{"rid", menu}},
       "invalid args `id` for command `get`: command get missing required key id"},
      // Arguments read, naming something absent or unfit.
      {"text", {{"rid", 999999}}, "resource id 999999 not found"},
      {"append", {{"rid", sub}, {"items", {999999}}}, "resource id 999999 not found"},
      {"text", {{"rid", image}}, r(image) + " is an image, expected menu or menu item"},
      {"new",
       {{"kind", "icon"}, {"options", {{"icon", item}}}},
       r(item) + " is an item, expected image"},
      {"set_icon",
       {{"rid", make("icon", {{"text", "Q"}})}, {"icon", 999999}},
       "resource id 999999 not found"},
      {"new",
       {{"kind", "item"}, {"options", {{"accelerator", "Ctrl+Nope"}}}},
       "invalid accelerator \"Ctrl+Nope\": unknown key \"Nope\""},
      {"set_accelerator",
       {{"rid", item}, {"accelerator", "Ctrl+"}},
       "invalid accelerator \"Ctrl+\": no key"},
      {"new",
       {{"kind", "menu"}, {"options", {{"items", {menu}}}}},
       r(menu) + " is a menu; only items and submenus go into a menu"},
      {"append",
       {{"rid", item}, {"items", {check}}},
       r(item) + " is an item, not a menu or submenu"},
      {"append", {{"rid", sub}, {"items", {sub}}}, r(sub) + " holds the menu it would be added to"},
      {"append",
       {{"rid", free_sub}, {"items", {sub}}},
       r(sub) + " is a submenu in a menu already; a submenu is in one menu at a time"},
      {"new",
       {{"kind", "menu"}, {"options", {{"items", {free_sub, item, free_sub}}}}},
       r(free_sub) + " is listed twice; a submenu is in one menu at a time"},
      {"insert",
       {{"rid", sub}, {"items", {item}}, {"position", 5}},
       "position 5 is past the end of a menu of 0 items"},
      {"remove", {{"rid", sub}, {"item", check}}, r(check) + " is not in this menu"},
      {"text", {{"rid", menu}}, r(menu) + " is a menu, not a menu item"},
      {"set_checked", {{"rid", item}, {"checked", true}}, r(item) + " is not a check item"},
      {"set_icon", {{"rid", item}, {"icon", nullptr}}, r(item) + " is not an icon item"},
      {"set_as_app_menu", {{"rid", sub}}, r(sub) + " is a submenu, not a menu"},
      {"set_as_window_menu", {{"rid", item}}, r(item) + " is an item, not a menu"},
      {"set_as_window_menu", {{"rid", menu}, {"window", "nowhere"}}, "window not found: nowhere"},
      {"popup", {{"rid", menu}, {"window", "a b"}}, "window not found: a b"},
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

// Menus and submenus take no shortcut: refused alike when made with one and
// when given one later; `null` in the options is no shortcut at all.
TEST_F(MenuGroup, MenusAndSubmenusTakeNoAccelerator) {
  const auto sub = make("submenu", {{"text", "S"}});
  const auto menu = make("menu", {});
  const auto count = [] { return shell::gtk::MenuNode::alive(); };
  const std::size_t before = count();
  struct Case {
    std::string cmd;
    Json args;
    std::string error;
  };
  const Case cases[] = {
      {"new",
       {{"kind", "submenu"}, {"options", {{"text", "S"}, {"accelerator", "Ctrl+K"}}}},
       "a submenu has no accelerator"},
      {"new",
       {{"kind", "menu"}, {"options", {{"accelerator", "Ctrl+K"}}}},
       "a menu has no accelerator"},
      // Refused for the kind before the text is read.
      {"new",
       {{"kind", "submenu"}, {"options", {{"accelerator", "Nope+"}}}},
       "a submenu has no accelerator"},
      {"set_accelerator",
       {{"rid", sub}, {"accelerator", "Ctrl+K"}},
       "a submenu has no accelerator"},
      {"set_accelerator", {{"rid", sub}, {"accelerator", nullptr}}, "a submenu has no accelerator"},
      {"set_accelerator",
       {{"rid", menu}, {"accelerator", "Ctrl+K"}},
       "resource id " + std::to_string(menu) + " is a menu, not a menu item"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd + " " + c.args.dump());
    EXPECT_EQ(rejection("plugin:menu|" + c.cmd, c.args), c.error);
  }
  EXPECT_EQ(count(), before) << "a refused menu is not kept";
  // Without one, or with null, a submenu is made.
  const Json made = call("new", {{"kind", "submenu"}, {"options", {{"accelerator", nullptr}}}});
  EXPECT_TRUE(made.is_array()) << made.dump();
}

}  // namespace
