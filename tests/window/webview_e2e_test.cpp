// The "webview" group end to end: the site's page in the real program prints,
// asks for the inspector, sizes an added web view, meets the asset scheme,
// the store's change event and the bound on page-made windows.

#include <algorithm>

#include "page_windows.hpp"
#include "support/png.hpp"

namespace {

using namespace page_windows;

// Helpers for the pages below: calls that never throw, reports to the site,
// and waiting for a file the test writes when it is ready.
constexpr const char* k_helpers = R"JS(
const inv = (cmd, args) => window.__velloran.invoke(cmd, args || {})
  .then(v => ({ok: v === undefined ? null : v}), e => ({err: e}));
const report = (page, body) =>
  fetch('/report', {method: 'POST', body: JSON.stringify(Object.assign({page}, body))});
const sleep = ms => new Promise(r => setTimeout(r, ms));
const until = async name => { while (!(await fetch('/' + name)).ok) await sleep(100); };
const sheet = label => ({options: {label, title: 'Sheet', url: location.origin + '/sheet.html',
                                   width: 300, height: 200}});
)JS";

std::string script_page(const std::string& body) {
  return std::string("<!doctype html><title>main</title><script>") + k_helpers +
         "(async () => {\n" + body + "\n})();</script>";
}

class PageWebviews : public PageWindows {
 protected:
  void SetUp() override {
    PageWindows::SetUp();
    write_page("sheet.html", "<!doctype html><title>sheet</title><p>a page to print</p>");
  }
  // The windows titled `title` of the run.
  std::size_t count(const Child& app, const std::string& title) {
    return m_display.windows_of(app.pid(), title).size();
  }
  bool app_data_written() { return fs::exists(data_dir() / "app_data.json"); }
};

TEST_F(PageWebviews, APrintDialogGoesWithItsWindowAndTheProgramEndsCleanly) {
  write_page("index.html", script_page(R"JS(
    const out = {create: await inv('plugin:window|create', sheet('sheet'))};
    out.print = await inv('plugin:webview|print', {label: 'sheet'});
    await report('printing', out);
    await until('go.html');
    await report('destroyed', await inv('plugin:window|destroy', {label: 'sheet'}));
  )JS"));
  auto app = start_app();
  auto w = main_window(*app);
  ASSERT_TRUE(w) << app_err();
  const auto printing = report("printing");
  ASSERT_TRUE(printing) << app_err();
  EXPECT_EQ((*printing)["create"], json({{"ok", nullptr}}));
  EXPECT_EQ((*printing)["print"], json({{"ok", nullptr}}));
  ASSERT_TRUE(eventually([&] { return count(*app, "Print") == 1; }, 60s)) << "no print dialog";

  // The page destroys the window under its open print dialog.
  write_page("go.html", "go");
  const auto destroyed = report("destroyed");
  ASSERT_TRUE(destroyed) << app_err();
  EXPECT_EQ((*destroyed)["ok"], nullptr);
  EXPECT_TRUE(
      eventually([&] { return count(*app, "Print") == 0 && count(*app, "Sheet") == 0; }, 60s))
      << "the dialog outlived its window";
  EXPECT_FALSE(app->wait(500ms).has_value()) << app_err();
  fs::remove(data_dir() / "app_data.json");
  close_and_expect_status_0(*app, *w);
  EXPECT_TRUE(app_data_written()) << "no exit save";
}

TEST_F(PageWebviews, AnOpenPrintDialogKeepsNoOtherWindowFromClosing) {
  write_page("index.html", script_page(R"JS(
    const out = {create: await inv('plugin:window|create', sheet('sheet'))};
    out.print = await inv('plugin:webview|print', {label: 'sheet'});
    await report('printing', out);
  )JS"));
  auto app = start_app();
  auto w = main_window(*app);
  ASSERT_TRUE(w) << app_err();
  ASSERT_TRUE(report("printing")) << app_err();
  ASSERT_TRUE(
      eventually([&] { return count(*app, "Print") == 1 && count(*app, "Sheet") == 1; }, 60s));

  m_display.request_close(*w);
  EXPECT_TRUE(eventually([&] { return count(*app, "Velloran") == 0; }, 60s))
      << "main did not close while the dialog was open";
  EXPECT_FALSE(app->wait(500ms).has_value()) << "ended with a window still open";
  // The window with the dialog, closed last, takes the dialog with it.
  const auto sheets = m_display.windows_of(app->pid(), "Sheet");
  ASSERT_EQ(sheets.size(), 1u);
  close_and_expect_status_0(*app, sheets.front());
  EXPECT_TRUE(app_data_written());
}

TEST_F(PageWebviews, NoInspectorOpensInAnyWebView) {
  write_page("index.html", script_page(R"JS(
    const out = {before: [innerWidth, innerHeight]};
    out.create = await inv('plugin:window|create', sheet('sheet'));
    out.inset = await inv('plugin:webview|create_webview', {windowLabel: 'main',
        options: {label: 'inset', url: location.origin + '/sheet.html', width: 100, height: 100}});
    out.answers = [];
    for (const args of [{}, {label: 'sheet'}, {label: 'inset'}])
      out.answers.push(await inv('plugin:webview|internal_toggle_devtools', args));
    // Time for an inspector to open and dock, were one to.
    await sleep(2000);
    out.after = [innerWidth, innerHeight];
    await report('devtools', out);
  )JS"));
  auto app = start_app();
  auto w = main_window(*app);
  ASSERT_TRUE(w) << app_err();
  const auto r = report("devtools");
  ASSERT_TRUE(r) << app_err();
  const json ok = {{"ok", nullptr}};
  EXPECT_EQ((*r)["answers"], json::array({ok, ok, ok})) << r->dump();
  EXPECT_EQ((*r)["after"], (*r)["before"]) << "the page's viewport shrank";
  auto titles = m_display.titles_of(app->pid());
  std::sort(titles.begin(), titles.end());
  EXPECT_EQ(titles, (std::vector<std::string>{"Sheet", "Velloran"}));
  const auto sheets = m_display.windows_of(app->pid(), "Sheet");
  ASSERT_EQ(sheets.size(), 1u);
  m_display.request_close(*w);
  close_and_expect_status_0(*app, sheets.front());
}

TEST_F(PageWebviews, AnAddedWebViewTakesExactlyTheSizeGiven) {
  // The added page reports its viewport whenever it changes, and holds more
  // than the smaller sizes below can show.
  write_page("child.html", R"(<!doctype html><title>child</title>
<body style="margin:0"><div style="width:280px;height:180px;background:#468"></div><script>
const post = () => fetch('/report', {method: 'POST',
    body: JSON.stringify({page: 'child-' + innerWidth + 'x' + innerHeight})});
addEventListener('resize', post);
post();
</script>)");
  write_page("index.html", script_page(R"JS(
    const out = {create: await inv('plugin:webview|create_webview', {windowLabel: 'main',
        options: {label: 'inset', url: location.origin + '/child.html', x: 10, y: 10,
                  width: 600, height: 400}})};
    await until('seen-600x400.html');
    for (const [width, height] of [[200, 100], [300, 200], [250, 150]]) {
      const key = width + 'x' + height;
      out['set ' + key] = await inv('plugin:webview|set_webview_size',
                                    {label: 'inset', value: {width, height}});
      await until('seen-' + key + '.html');
      out['size ' + key] = await inv('plugin:webview|webview_size', {label: 'inset'});
    }
    await report('sizes', out);
  )JS"));
  auto app = start_app();
  auto w = main_window(*app);
  ASSERT_TRUE(w) << app_err();
  EXPECT_TRUE(report("child-600x400")) << "the first size";
  write_page("seen-600x400.html", "seen");
  for (const auto& [width, height] : {std::pair{200, 100}, {300, 200}, {250, 150}}) {
    const std::string key = std::to_string(width) + "x" + std::to_string(height);
    EXPECT_TRUE(report("child-" + key)) << "the page never saw " << key;
    write_page("seen-" + key + ".html", "seen");
  }
  const auto r = report("sizes");
  ASSERT_TRUE(r) << app_err();
  EXPECT_EQ((*r)["create"], json({{"ok", nullptr}}));
  for (const auto& [width, height] : {std::pair{200, 100}, {300, 200}, {250, 150}}) {
    const std::string key = std::to_string(width) + "x" + std::to_string(height);
    EXPECT_EQ((*r)["set " + key], json({{"ok", nullptr}})) << key;
    EXPECT_EQ((*r)["size " + key], json({{"ok", {{"width", width}, {"height", height}}}})) << key;
  }
  close_and_expect_status_0(*app, *w);
}

// A picture under home, asked for by the site's page: as built, the scope
// admits no file, so the page cannot show it; nor may the page read an asset
// answer, not even a refusal.
TEST_F(PageWebviews, TheBuiltInAssetScopeServesNoFile) {
  const fs::path file = home / "picture.png";
  testing_support::write_file(file, testing_support::make_png({4, 3}));
  const std::string script = R"JS(
    const url = 'asset://localhost/' + encodeURIComponent({{path}});
    const img = new Image();
    const shown = await new Promise(resolve => {
      img.onload = () => resolve('load');
      img.onerror = () => resolve('error');
      img.src = url;
    });
    const read = await fetch(url).then(r => ({status: r.status}), e => ({err: e.name}));
    await report('asset', {shown, width: img.naturalWidth, read});
  )JS";
  write_page("index.html",
             script_page(page_calls::fill(script, {{"path", json(file.string()).dump()}})));
  auto app = start_app();
  auto w = main_window(*app);
  ASSERT_TRUE(w) << app_err();
  const auto r = report("asset");
  ASSERT_TRUE(r) << app_err();
  EXPECT_EQ((*r)["shown"], "error") << r->dump();
  EXPECT_EQ((*r)["width"], 0);
  EXPECT_EQ((*r)["read"], json({{"err", "TypeError"}}));
  close_and_expect_status_0(*app, *w);
}

TEST_F(PageWebviews, TheStoresChangeEventNamesItsOwnResource) {
  write_page("index.html", script_page(R"JS(
    const out = {image: await inv('plugin:image|new', {rgba: [1, 2, 3, 4], width: 1, height: 1})};
    const change = new Promise(resolve =>
        window.__velloran.listen('store://change', e => resolve(e.payload)));
    await inv('plugin:window|set_size', {value: {width: 520, height: 410}});
    out.change = await change;
    out.asImage = await inv('plugin:image|size', {rid: out.change.resourceId});
    await report('store', out);
  )JS"));
  auto app = start_app();
  auto w = main_window(*app);
  ASSERT_TRUE(w) << app_err();
  const auto r = report("store");
  ASSERT_TRUE(r) << app_err();
  ASSERT_TRUE((*r)["image"].contains("ok")) << r->dump();
  const json id = (*r)["change"]["resourceId"];
  ASSERT_TRUE(id.is_number_unsigned()) << r->dump();
  EXPECT_NE(id, (*r)["image"]["ok"]) << "the store and the image share an id";
  // The id names the store in the application's table.
  EXPECT_EQ((*r)["asImage"],
            json({{"err", "resource id " + id.dump() + " is a store, expected image"}}));
  close_and_expect_status_0(*app, *w);
}

TEST_F(PageWebviews, PagesKeepAtMost32WindowsAndWebViews) {
  write_page("index.html", script_page(R"JS(
    const out = {made: []};
    for (let i = 0; i < 31; i++)
      out.made.push(await inv('plugin:window|create', sheet('w' + i)));
    // The last one within the bound, then one of each kind over it.
    out.last = await inv('plugin:webview|create_webview', {windowLabel: 'main',
        options: {label: 'inset', url: location.origin + '/sheet.html', width: 50, height: 50}});
    out.window = await inv('plugin:window|create', sheet('over'));
    out.webviewWindow = await inv('plugin:webview|create_webview_window', sheet('over'));
    out.webview = await inv('plugin:webview|create_webview', {windowLabel: 'main',
        options: {label: 'over', url: location.origin + '/sheet.html', width: 50, height: 50}});
    // One gone, one more fits.
    out.destroy = await inv('plugin:window|destroy', {label: 'w0'});
    for (let i = 0; i < 50 && (await inv('plugin:window|get_all_windows')).ok.includes('w0'); i++)
      await sleep(100);
    out.again = await inv('plugin:window|create', sheet('again'));
    out.windows = (await inv('plugin:window|get_all_windows')).ok.length;
    await report('bound', out);
  )JS"));
  auto app = start_app();
  auto w = main_window(*app);
  ASSERT_TRUE(w) << app_err();
  const auto r = report("bound");
  ASSERT_TRUE(r) << app_err();
  const json ok = {{"ok", nullptr}};
  EXPECT_EQ((*r)["made"], json(std::vector<json>(31, ok)));
  EXPECT_EQ((*r)["last"], ok);
  const json over = {
      {"err", "too many windows and web views made by pages: at most 32 may be open at once"}};
  EXPECT_EQ((*r)["window"], over);
  EXPECT_EQ((*r)["webviewWindow"], over);
  EXPECT_EQ((*r)["webview"], over);
  EXPECT_EQ((*r)["destroy"], ok);
  EXPECT_EQ((*r)["again"], ok);
  EXPECT_EQ((*r)["windows"], 32) << "main and 31 made by the page";
}

}  // namespace
