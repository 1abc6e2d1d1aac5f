// The routes from menu item ids to the pages that receive their activations,
// through the real bridge in a real web view: a route lasts as long as its
// item and its page, so a page that keeps making and releasing items does
// not make the table grow.

#include <gtest/gtest.h>

#include <string>

#include "app/app_state.hpp"
#include "lib/dispatch.hpp"
#include "menu/menu.hpp"
#include "web_harness.hpp"

namespace {

using bridge_testing::WebHarness;
using Json = nlohmann::json;

const char* k_page = "<!doctype html><script>window._7 = function () {};</script>";

std::string site_url(const std::string& path) {
  return velloran::configured_site_origin().serialize() + path;
}

// Page script with `menu(cmd, args)`, `item(id)` (a new item with a handler,
// giving its rid) and `close(rid)`.
Json run(WebHarness& web, const std::string& body) {
  auto r = web.run(R"(
const menu = (cmd, args) => window.__velloran.invoke('plugin:menu|' + cmd, args);
const item = async (id) => (await menu('new', {kind: 'item', options: {id, text: id}, handler: 7}))[0];
const close = (rid) => window.__velloran.invoke('plugin:resources|close', {rid});
)" + body);
  EXPECT_TRUE(r) << (r ? "" : r.error().message);
  return r ? *r : Json();
}

class MenuRoutes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_web = new WebHarness("main"); }
  static void TearDownTestSuite() { delete s_web; }

  void SetUp() override { ASSERT_TRUE(web().load_html(k_page, site_url("/app/index.html"))); }

  static WebHarness& web() { return *s_web; }
  static shell::gtk::MenuRoutes& routes() { return shell::gtk::menu_layer_of(web().app())->routes; }

  static inline WebHarness* s_web = nullptr;
};

TEST_F(MenuRoutes, AReleasedItemTakesItsRouteAlong) {
  const std::size_t before = routes().size();
  run(web(), R"(
for (let i = 0; i < 2000; ++i) await close(await item('churn-' + i));
)");
  EXPECT_EQ(routes().size(), before);
  EXPECT_EQ(routes().count("churn-1999"), 0u);
}

// Released by the page, an item still shown in a menu still reaches it; the
// route goes with the item's last holder.
TEST_F(MenuRoutes, AnItemHeldByAMenuKeepsItsRouteUntilTheMenuGoes) {
  const Json menu = run(web(), R"(
const rid = await item('held');
const made = (await menu('new', {kind: 'menu', options: {items: [rid]}}))[0];
await close(rid);
return made;
)");
  EXPECT_EQ(routes().count("held"), 1u);
  run(web(), "await close(" + menu.dump() + ");");
  EXPECT_EQ(routes().count("held"), 0u);
}

// A later item of the same id takes the route; releasing the earlier one
// leaves it in place.
TEST_F(MenuRoutes, ReleasingAnItemWhoseIdWasTakenOverLeavesTheNewRoute) {
  run(web(), R"(
const first = await item('same');
await item('same');
await close(first);
)");
  EXPECT_EQ(routes().count("same"), 1u);
}

TEST_F(MenuRoutes, ANewDocumentTakesTheRoutesOfTheOldOne) {
  run(web(),
      "window.kept = await menu('new', {kind: 'menu', options: {items: [await "
      "item('before-load')]}});");
  ASSERT_EQ(routes().count("before-load"), 1u);
  ASSERT_TRUE(web().load_html(k_page, site_url("/app/other.html")));
  EXPECT_EQ(routes().count("before-load"), 0u);
}

// The item lives on in the application-wide menu, which outlives the web
// view that made it.
TEST_F(MenuRoutes, ADestroyedWebViewTakesItsRoutesAlong) {
  {
    WebHarness other("main", web().app().shared_from_this());
    ASSERT_TRUE(other.load_html(k_page, site_url("/app/index.html")));
    run(other, R"(
const made = (await menu('new', {kind: 'menu', options: {items: [await item('elsewhere')]}}))[0];
await menu('set_as_app_menu', {rid: made});
)");
    ASSERT_EQ(routes().count("elsewhere"), 1u);
  }
  EXPECT_EQ(routes().count("elsewhere"), 0u);
  shell::gtk::menu_layer_of(web().app())->set_app_menu(web().app(), nullptr);
}

}  // namespace
