// The "menu" and "path" groups end to end: the site's page in the real
// program builds menus at each bound and just past it, shows them as its
// window menu and over windows it makes, and goes on calling; what it was
// answered comes back as reports.

#include "startup/page_calls.hpp"

namespace {

using namespace app_run;
using nlohmann::json;
using PageMenus = page_calls::PageCalls;

// Each step's answer or error text, in `out` under its name; the resource
// ids the texts name, in `out.rid`.
constexpr const char* k_page = R"(<!doctype html><title>menus</title><script>
const invoke = (cmd, args) => window.__velloran.invoke(cmd, args);
const menu = (cmd, args) => invoke('plugin:menu|' + cmd, args);
const answer = (p) => p.then((v) => ({ok: v === undefined ? null : v}), (e) => ({err: e}));
const out = {page: 'menus', rid: {}};
const step = async (name, p) => { out[name] = await answer(p); return out[name].ok; };
// n new items, a hundred calls at a time.
const items = async (n, options) => {
  const out = [];
  for (let i = 0; i < n; i += 100)
    out.push(...(await Promise.all(Array.from({length: Math.min(100, n - i)},
        () => menu('new', {kind: 'item', options})))).map((m) => m[0]));
  return out;
};
// n submenus each inside the next: [outermost, innermost].
const chain = async (n, name) => {
  let inner = (await menu('new', {kind: 'item', options: {id: name + '-item', text: name}}))[0];
  let innermost;
  for (let level = n; level >= 1; --level) {
    inner = (await menu('new', {kind: 'submenu', options: {text: name + ' ' + level, items: [inner]}}))[0];
    if (level === n) innermost = inner;
  }
  return [inner, innermost];
};
// A menu bar of n items: a submenu holding n - 1.
const bar = async (n) => {
  const sub = (await menu('new', {kind: 'submenu', options: {text: 'Bar'}}))[0];
  for (let i = 0; i < n - 1; i += 1000)
    await menu('append', {rid: sub, items: await items(Math.min(1000, n - 1 - i), {text: 'bar'})});
  return (await menu('new', {kind: 'menu', options: {items: [sub]}}))[0];
};
(async () => {
  // A menu of 5,000 items: one submenu holding the rest.
  const many = (await menu('new', {kind: 'submenu', options: {text: 'Many'}}))[0];
  for (let i = 0; i < 4999; i += 1000)
    await menu('append', {rid: many, items: await items(Math.min(1000, 4999 - i), {text: 'many'})});
  const big = (await menu('new', {kind: 'menu', options: {items: [many]}}))[0];
  await step('items at the bound', menu('set_as_window_menu', {rid: big}));
  const extra = out.rid.extra = (await items(1))[0];
  await step('items over', menu('append', {rid: many, items: [extra]}));
  const half = out.rid.half = (await menu('new', {kind: 'submenu'}))[0];
  for (let i = 0; i < 3; ++i) await menu('append', {rid: half, items: Array(1000).fill(extra)});
  await step('items far over', menu('append', {rid: many, items: [half]}));
  // Shown at the bound, the bar leaves no room for a context menu.
  await step('popup past the shown bound', menu('popup', {rid: (await menu('new',
      {kind: 'menu', options: {items: [extra]}}))[0]}));

  // A chain of 64 submenus, and more.
  const [top, innermost] = await chain(64, 'deep');
  out.rid.top = top;
  await step('depth over', menu('new', {kind: 'submenu', options: {items: [top]}}));
  const deep = out.rid.deep = (await menu('new', {kind: 'menu', options: {items: [top]}}))[0];
  const previous = await step('depth at the bound', menu('set_as_window_menu', {rid: deep}));
  out['previous was the big menu'] = previous !== undefined && previous.rid === big;
  await step('deepest found', menu('get', {rid: deep, id: 'deep-item'}).then((i) => i.id));
  const far = out.rid.far = (await chain(64, 'far'))[0];
  await step('depth far over', menu('append', {rid: innermost, items: [far]}));

  // A thousand accelerators in a menu bar, and one more.
  const keys = (await menu('new', {kind: 'submenu',
      options: {text: 'Keys', items: await items(1000, {text: 'k', accelerator: 'Ctrl+Alt+K'})}}))[0];
  const keysBar = out.rid.keysBar = (await menu('new', {kind: 'menu', options: {items: [keys]}}))[0];
  await step('accelerators at the bound', menu('set_as_window_menu', {rid: keysBar}));
  await menu('set_accelerator', {rid: extra, accelerator: 'Ctrl+1'});
  await step('accelerators over', menu('append', {rid: keys, items: [extra]}));

  // Texts: bare for what is absent or unfit.
  await step('unknown id', menu('text', {rid: 999999}));
  await step('submenu accelerator', menu('new', {kind: 'submenu', options: {accelerator: 'Ctrl+K'}}));
  await step('no such window', menu('set_as_window_menu', {rid: deep, window: 'a b'}));

  // This window takes an empty bar of its own; an application menu over the
  // page's three windows costs what each shows: 3 x 2,000 is refused, 3 x
  // 1,666 fits, and a context menu of three items more is refused.
  const appBar = await bar(1666), overBar = await bar(2000);
  await step('own empty bar', menu('set_as_window_menu', {rid: (await menu('new', {kind: 'menu'}))[0]}));
  for (const label of ['w1', 'w2', 'w3'])
    await invoke('plugin:window|create', {options: {label, url: location.origin + '/window.html'}});
  await step('app menu over the bound', menu('set_as_app_menu', {rid: overBar}));
  await step('app menu at the bound', menu('set_as_app_menu', {rid: appBar}));
  await step('popup past the bound', menu('popup', {rid: (await menu('new',
      {kind: 'menu', options: {items: [extra, extra, extra]}}))[0]}));
  for (const label of ['w1', 'w2', 'w3']) await invoke('plugin:window|destroy', {label});

  // Objects until refused: default menus, 16 objects each, then single items.
  for (let batches = 0; batches < 1000 && !out['defaults over']; ++batches) {
    const batch = await Promise.all(Array.from({length: 100}, () => answer(menu('create_default', {}))));
    out['defaults over'] = batch.find((r) => r.err !== undefined);
  }
  for (let i = 0; i < 16 && !out['objects over']; ++i) {
    const r = await answer(menu('new', {kind: 'item'}));
    if (r.err !== undefined) out['objects over'] = r;
  }

  // The path group, and the program still answering.
  await step('resolve', invoke('plugin:path|resolve',
      {paths: Array.from({length: 20000}, (_, i) => i === 19998 ? '/s' : 'p')}));
  await step('normalize', invoke('plugin:path|normalize', {path: './'}));
  await step('version', invoke('plugin:app|version', {}));
})().catch((e) => { out.failed = String(e); }).then(
    () => fetch('/report', {method: 'POST', body: JSON.stringify(out)}));
</script>)";

TEST_F(PageMenus, EachBoundHoldsAndTheProgramGoesOnAnswering) {
  write_page("index.html", k_page);
  write_page("window.html", "<!doctype html><title>window</title><p>a window");
  auto app = start_app();
  auto w = main_window(*app);
  ASSERT_TRUE(w) << app_err();
  const auto r = report("menus", 240s);
  ASSERT_TRUE(r) << app_err();
  const json& out = *r;
  ASSERT_FALSE(out.contains("failed")) << out.dump();
  const auto err = [](const std::string& text) { return json{{"err", text}}; };
  const auto rid = [&](const char* name) { return "resource id " + out["rid"][name].dump(); };
  const std::string items = "a menu holds at most 5000 items, its submenus' included; adding ";
  const std::string depth = "submenus nest at most 64 deep; adding ";
  const auto shown = [](int n) {
    return "too many menu items shown: this would show " + std::to_string(n) +
           " in all windows and context menus together; at most 5000 are shown at once";
  };

  EXPECT_EQ(out["items at the bound"], json({{"ok", nullptr}}));
  EXPECT_EQ(out["items over"], err(items + rid("extra") + " would make 5001"));
  EXPECT_EQ(out["items far over"], err(items + rid("half") + " would make 8001"));
  EXPECT_EQ(out["popup past the shown bound"], err(shown(5001)));
  EXPECT_EQ(out["own empty bar"]["ok"]["rid"], out["rid"]["keysBar"]);
  EXPECT_EQ(out["app menu over the bound"], err(shown(6000)));
  EXPECT_EQ(out["app menu at the bound"], json({{"ok", nullptr}}));
  EXPECT_EQ(out["popup past the bound"], err(shown(5001)));
  EXPECT_EQ(out["defaults over"],
            err("too many menus and menu items: at most 200000 exist at once"));
  EXPECT_EQ(out["depth over"], err(depth + rid("top") + " would make 65"));
  EXPECT_EQ(out["previous was the big menu"], true);
  EXPECT_EQ(out["deepest found"], json({{"ok", "deep-item"}}));
  EXPECT_EQ(out["depth far over"], err(depth + rid("far") + " would make 128"));
  // It replaced the deep menu, which it gives back.
  EXPECT_EQ(out["accelerators at the bound"]["ok"]["rid"], out["rid"]["deep"]);
  EXPECT_EQ(out["accelerators over"],
            err("a menu bar holds at most 1000 accelerators; this would make 1001"));
  EXPECT_EQ(out["unknown id"], err("resource id 999999 not found"));
  EXPECT_EQ(out["submenu accelerator"], err("a submenu has no accelerator"));
  EXPECT_EQ(out["no such window"], err("window not found: a b"));
  EXPECT_EQ(out["objects over"],
            err("too many menus and menu items: at most 200000 exist at once"));
  EXPECT_EQ(out["resolve"], json({{"ok", "/s/p"}}));
  EXPECT_EQ(out["normalize"], json({{"ok", "./"}}));
  EXPECT_EQ(out["version"], json({{"ok", "1.0.0"}}));
  close_and_expect_status_0(*app, *w);
}

}  // namespace
