// The web processes of the pages through the real program: the windows pages
// make share one, which the engine ends when their pages keep more memory
// than one process may; the main window's page goes on and is answered.

#include "page_calls.hpp"

namespace {

using namespace app_run;
using nlohmann::json;
using page_calls::fill;
using page_calls::PageCalls;

// Page script that keeps ever more memory, at most 3 GiB, 64 MiB a task: in
// tasks of its own so the engine can look between them.
const std::string k_grow = R"(const kept = [];
const grow = () => {
  kept.push(new Uint8Array(64 * 1024 * 1024).fill(1));
  if (kept.length < 48) setTimeout(grow, 20);
};
grow();)";

std::string ended(const std::string& label) {
  return "web view \"" + label + "\": its web process ended: it used more memory than allowed";
}

// A quiet window, a web view added over the main window and a window whose
// page keeps ever more memory, in tasks of its own so the engine can look
// between them: the three views report that their one process ended. The
// main window's page then calls as before, makes a window whose page loads
// and reports, and closes what it made.
TEST_F(PageCalls, PagesPastTheMemoryOfTheirProcessEndItAndTheProgramAnswers) {
  const std::map<std::string, std::string> values = {{"site", site()}};
  write_page("index.html", fill(R"(<!doctype html><script>
const invoke = window.__velloran.invoke;
const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
const post = (body) => fetch('/report', { method: 'POST', body: JSON.stringify(body) });
const until = async (name) => {
  while ((await fetch('/exists?' + name, { cache: 'no-store' })).status !== 200)
    await new Promise((r) => setTimeout(r, 20));
};
const make = (label, page) => settle(invoke('plugin:window|create', {
    options: { label: label, url: '{{site}}/' + page + '?label=' + label, width: 200, height: 150 } }));
(async function () {
  const made = { page: 'made', quiet: await make('quiet', 'quiet.html') };
  await until('quiet-up');
  made.added = await settle(invoke('plugin:webview|create_webview', { windowLabel: 'main',
      options: { label: 'added', url: '{{site}}/quiet.html?label=added', x: 0, y: 0, width: 50, height: 50 } }));
  await post(made);
  await until('added-up');
  await post({ page: 'made-heavy', heavy: await make('heavy', 'heavy.html') });
  await until('ended');
  const out = { page: 'after' };
  out.env = await settle(invoke('get_env_var', { name: 'VELLORAN_E2E_VALUE' }));
  out.later = await make('later', 'quiet.html');
  await post(out);
  await until('later-up');
  const closed = { page: 'closed' };
  for (const label of ['quiet', 'heavy', 'later'])
    closed[label] = await settle(invoke('plugin:window|destroy', { label: label }));
  await post(closed);
})();
</script>)",
                                values));
  write_page("quiet.html", R"(<!doctype html><script>
fetch('/report', { method: 'POST', body: JSON.stringify(
    { page: new URLSearchParams(location.search).get('label') }) });
</script>)");
  write_page("heavy.html", fill("<!doctype html><script>{{grow}}</script>", {{"grow", k_grow}}));

  auto app = start_app(app_env());
  auto w = main_window(*app);
  ASSERT_TRUE(w) << app_err();
  ASSERT_TRUE(report("quiet", 120s)) << read_file(site_log()) << app_err();
  write_page("quiet-up", "");
  const auto made = report("made", 120s);
  ASSERT_TRUE(made) << read_file(site_log()) << app_err();
  EXPECT_EQ((*made)["quiet"], json({{"ok", nullptr}}));
  EXPECT_EQ((*made)["added"], json({{"ok", nullptr}}));
  ASSERT_TRUE(report("added", 120s)) << read_file(site_log()) << app_err();
  write_page("added-up", "");
  ASSERT_TRUE(eventually(
      [&] {
        const std::string err = app_err();
        return err.find(ended("heavy")) != std::string::npos &&
               err.find(ended("quiet")) != std::string::npos &&
               err.find(ended("added")) != std::string::npos;
      },
      240s))
      << app_err();
  EXPECT_EQ((*report("made-heavy"))["heavy"], json({{"ok", nullptr}}));
  // The main window's page was not in that process.
  EXPECT_EQ(app_err().find("web view \"main\""), std::string::npos) << app_err();

  write_page("ended", "");
  const auto after = report("after", 120s);
  ASSERT_TRUE(after) << read_file(site_log()) << app_err();
  EXPECT_EQ((*after)["env"], json({{"ok", "value from env"}}));
  EXPECT_EQ((*after)["later"], json({{"ok", nullptr}}));
  EXPECT_TRUE(report("later", 120s)) << read_file(site_log()) << app_err();
  write_page("later-up", "");
  const auto closed = report("closed", 120s);
  ASSERT_TRUE(closed) << read_file(site_log()) << app_err();
  for (const std::string label : {"quiet", "heavy", "later"})
    EXPECT_EQ((*closed)[label], json({{"ok", nullptr}})) << label;
  close_and_expect_status_0(*app, *w);
}

// A window whose page is stopped for its memory shows why, with a link that
// loads the page again: the user follows it with the keyboard, and the page
// comes back, answered as before.
TEST_F(PageCalls, AStoppedPageComesBackByItsLink) {
  const std::map<std::string, std::string> values = {{"site", site()}};
  write_page("index.html", fill(R"(<!doctype html><script>
window.__velloran.invoke('plugin:window|create', { options: { label: 'heavy', title: 'heavy',
    url: '{{site}}/heavy.html', width: 300, height: 200 } }).then(
  (v) => ({ ok: v === undefined ? null : v }), (e) => ({ err: e })).then((made) =>
  fetch('/report', { method: 'POST', body: JSON.stringify({ page: 'made', made: made }) }));
</script>)",
                                values));
  // Keeps ever more memory, in tasks of its own, until the test has seen it
  // stopped; loaded again after that, it only calls.
  write_page("heavy.html", fill(R"(<!doctype html><script>
const post = (body) => fetch('/report', { method: 'POST', body: JSON.stringify(body) });
(async function () {
  if ((await fetch('/exists?stopped', { cache: 'no-store' })).status === 200) {
    let env;
    try { env = { ok: await window.__velloran.invoke('get_env_var', { name: 'VELLORAN_E2E_VALUE' }) }; }
    catch (e) { env = { err: e }; }
    await post({ page: 'back', env: env });
    return;
  }
  await post({ page: 'growing' });
  {{grow}}
})();
</script>)",
                                {{"grow", k_grow}}));

  auto app = start_app(app_env());
  auto w = main_window(*app);
  ASSERT_TRUE(w) << app_err();
  const auto made = report("made", 120s);
  ASSERT_TRUE(made) << read_file(site_log()) << app_err();
  EXPECT_EQ((*made)["made"], json({{"ok", nullptr}}));
  ASSERT_TRUE(report("growing", 120s)) << read_file(site_log()) << app_err();
  write_page("stopped", "");
  ASSERT_TRUE(eventually([&] { return app_err().find(ended("heavy")) != std::string::npos; }, 240s))
      << app_err();
  EXPECT_EQ(requests_to("/heavy.html"), 1);

  const auto heavy = m_display.windows_of(app->pid(), "heavy");
  ASSERT_EQ(heavy.size(), 1u);
  // The link is the stopped page's one focusable element. A key typed
  // before that page is up, or lost by Xvfb, is typed again.
  const std::string keys = "xdotool windowactivate --sync " + std::to_string(heavy.front()) +
                           " key Tab Return >/dev/null 2>&1";
  ASSERT_TRUE(eventually(
      [&] { return std::system(keys.c_str()) == 0 && reports().contains("back"); }, 120s, 2s))
      << read_file(site_log()) << app_err();
  // Back as the window's own page: still without the main window's access.
  EXPECT_EQ((*report("back"))["env"], json({{"err", "Command get_env_var not allowed by ACL"}}));
  EXPECT_EQ(requests_to("/heavy.html"), 2);
  m_display.request_close(heavy.front());
  ASSERT_TRUE(eventually([&] { return m_display.windows_of(app->pid(), "heavy").empty(); }, 60s));
  close_and_expect_status_0(*app, *w);
}

// The windows and web views pages make run apart from the main window's page
// but on its site data: each finds the cookie and the stored value the main
// page left, and the main page finds the cookie each of them sets.
TEST_F(PageCalls, PagesWindowsAndWebViewsShareTheMainWindowsSiteData) {
  const std::map<std::string, std::string> values = {{"site", site()}};
  write_page("index.html", fill(R"(<!doctype html><script>
const invoke = window.__velloran.invoke;
const settle = (p) => p.then((v) => ({ ok: v === undefined ? null : v }), (e) => ({ err: e }));
document.cookie = 'main=1; Max-Age=86400; Path=/; Secure';
localStorage.setItem('main', 'from main');
(async function () {
  const made = { page: 'made' };
  made.window = await settle(invoke('plugin:window|create', {
      options: { label: 'w', url: '{{site}}/data.html?label=w', width: 200, height: 150 } }));
  made.view = await settle(invoke('plugin:webview|create_webview', { windowLabel: 'main',
      options: { label: 'v', url: '{{site}}/data.html?label=v', x: 0, y: 0, width: 50, height: 50 } }));
  await fetch('/report', { method: 'POST', body: JSON.stringify(made) });
  while (!(document.cookie.includes('w=1') && document.cookie.includes('v=1')))
    await new Promise((r) => setTimeout(r, 20));
  const closed = await settle(invoke('plugin:window|destroy', { label: 'w' }));
  await fetch('/report', { method: 'POST', body: JSON.stringify({ page: 'seen', closed: closed }) });
})();
</script>)",
                                values));
  write_page("data.html", R"(<!doctype html><script>
const label = new URLSearchParams(location.search).get('label');
const seen = { page: label, cookie: document.cookie, stored: localStorage.getItem('main') };
// The cookie goes after the report: once the main page sees it, it may close this window.
fetch('/report', { method: 'POST', body: JSON.stringify(seen) }).then(() => {
  document.cookie = label + '=1; Max-Age=86400; Path=/; Secure';
});
</script>)");

  auto app = start_app(app_env());
  auto w = main_window(*app);
  ASSERT_TRUE(w) << app_err();
  const auto made = report("made", 120s);
  ASSERT_TRUE(made) << read_file(site_log()) << app_err();
  EXPECT_EQ((*made)["window"], json({{"ok", nullptr}}));
  EXPECT_EQ((*made)["view"], json({{"ok", nullptr}}));
  for (const std::string label : {"w", "v"}) {
    const auto seen = report(label, 120s);
    ASSERT_TRUE(seen) << label << read_file(site_log()) << app_err();
    // The other one's cookie may be there already.
    EXPECT_NE((*seen)["cookie"].get<std::string>().find("main=1"), std::string::npos) << label;
    EXPECT_EQ((*seen)["stored"], "from main") << label;
  }
  const auto seen = report("seen", 120s);
  ASSERT_TRUE(seen) << read_file(site_log()) << app_err();
  EXPECT_EQ((*seen)["closed"], json({{"ok", nullptr}}));
  close_and_expect_status_0(*app, *w);
}

}  // namespace
