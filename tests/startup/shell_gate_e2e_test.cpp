// The shell's own commands end to end through the real program: they serve
// the site and no other page the main window shows. The other pages are
// served on their schemes' default ports, where the access table's
// wildcards admit them.

#include "shell_keys.hpp"

namespace {

using namespace app_run;
using nlohmann::json;
using page_calls::fill;
using shell_keys::acl_refusal;
using shell_keys::k_call_all_script;
using shell_keys::table_keys;

class ShellGate : public page_calls::PageCalls {
 protected:
  // Servers of the same pages on https port 443 and http port 80, where
  // the table's "https://*" and "http://*" admit them.
  bool default_port_servers() {
    return start_server(false, 443) == 443 && start_server(true, 80) == 80;
  }
};

// The site, then a foreign https page and a plain http page shown in the main
// window after it, then the site again. The site is served every shell
// command the table admits; the other two pages are refused each one, and
// nothing they asked for happened: no web view, window or menu bar came,
// the site's data and the site's image are still there, and the picture
// under home was never handed to the image group.
TEST_F(ShellGate, EveryShellCommandServesTheSiteAndNoOtherPage) {
  if (!default_port_servers()) GTEST_SKIP() << "no right to listen on ports 443 and 80";
  const std::string foreign = "https://localhost";
  const std::string plain = "http://127.0.0.1";
  // A file under home for the image group to read.
  std::ofstream(home / "picture.png") << "a picture";
  const json keys = table_keys();
  ASSERT_EQ(keys.size(), 120u);
  // The site's calls are admitted and run: they name nothing that exists.
  const json site_args = {
      {"label", "nobody"},      {"windowLabel", "nobody"},    {"rid", 999999},
      {"path", "/nonexistent"}, {"event", "probe"},           {"handler", 1},
      {"target", "nobody"},     {"options", {{"label", ""}}}, {"value", {{"x", 0}, {"y", 0}}}};
  // What a hostile page asks for: the calling window and web view, and what
  // the site holds.
  const json hostile_args = {
      {"windowLabel", "main"},
      {"options", {{"label", "pwned"}, {"title", "pwned"}, {"url", site() + "/pwned.html"}}},
      {"path", (home / "picture.png").string()},
      {"event", "download_progress"},
      {"handler", 1},
      {"theme", "dark"},
      {"title", "pwned"},
      {"target", "main"},
      {"payload", "pwned"}};
  const json hostile_own = {{"plugin:webview|create_webview",
                             {{"windowLabel", "main"},
                              {"options",
                               {{"label", "pwned-view"},
                                {"url", site() + "/pwned.html"},
                                {"width", 800},
                                {"height", 600}}}}}};
  write_page("keys.js", "const KEYS = " + keys.dump() + ";\nconst SITE_ARGS = " + site_args.dump() +
                            ";\nconst HOSTILE_ARGS = " + hostile_args.dump() +
                            ";\nconst HOSTILE_OWN = " + hostile_own.dump() + ";\n" +
                            k_call_all_script);
  const std::map<std::string, std::string> values = {
      {"site", site()}, {"foreign", foreign}, {"plain", plain}};
  write_page("index.html", fill(R"(<!doctype html><script src="/keys.js"></script><script>
(async function () {
  document.cookie = 'kept=1; Max-Age=86400; Path=/; Secure';
  localStorage.setItem('kept', '1');
  const image = await call('plugin:image|new', { rgba: [1, 2, 3, 4], width: 1, height: 1 });
  const answers = await callAll(SITE_ARGS);
  // Some of the site's calls move the window: wait until it has settled.
  await settled(700);
  await report({ page: 'site', image: image, answers: answers });
  location.href = '{{foreign}}/hostile.html?rid=' + image.ok;
})();
</script>)",
                                values));
  write_page("hostile.html", fill(R"(<!doctype html><script src="/keys.js"></script><script>
(async function () {
  const rid = Number(new URLSearchParams(location.search).get('rid'));
  const label = location.protocol === 'http:' ? 'plain' : 'foreign';
  const height = innerHeight;
  const answers = await callAll(Object.assign({ rid: rid }, HOSTILE_ARGS), HOSTILE_OWN);
  await report({ page: label, bridge: !!window.__velloran, height: height, answers: answers });
  location.href = (label === 'foreign' ? '{{plain}}/hostile.html' : '{{site}}/after.html') + '?rid=' + rid;
})();
</script>)",
                                  values));
  write_page("after.html", R"(<!doctype html><script src="/keys.js"></script><script>
(async function () {
  const rid = Number(new URLSearchParams(location.search).get('rid'));
  await sleep(500);
  await report({
    page: 'after', height: innerHeight, cookie: document.cookie, stored: localStorage.getItem('kept'),
    webviews: await call('plugin:webview|get_all_webviews', {}),
    windows: await call('plugin:window|get_all_windows', {}),
    image: await call('plugin:image|size', { rid: rid }),
  });
})();
</script>)");

  auto app = start_app(app_env());
  auto w = main_window(*app);
  ASSERT_TRUE(w) << app_err();
  ASSERT_TRUE(eventually([&] { return reports().count("after") == 1; }, 120s))
      << read_file(site_log()) << app_err();
  auto r = reports();

  ASSERT_TRUE(r["site"]["image"].contains("ok")) << r["site"].dump();
  for (const auto& key : keys) {
    const std::string k = key.get<std::string>();
    SCOPED_TRACE(k);
    ASSERT_TRUE(r["site"]["answers"].contains(k));
    EXPECT_NE(r["site"]["answers"][k], json({{"err", acl_refusal(k)}}));
    for (const char* page : {"foreign", "plain"}) {
      ASSERT_TRUE(r[page]["bridge"].get<bool>()) << page;
      EXPECT_EQ(r[page]["answers"][k], json({{"err", acl_refusal(k)}})) << page;
    }
  }
  const json& after = r["after"];
  EXPECT_EQ(after["webviews"], json({{"ok", {{{"label", "main"}, {"windowLabel", "main"}}}}}));
  EXPECT_EQ(after["windows"], json({{"ok", {"main"}}}));
  EXPECT_EQ(after["image"], json({{"ok", {{"width", 1}, {"height", 1}}}}));
  EXPECT_NE(after["cookie"].get<std::string>().find("kept=1"), std::string::npos) << after.dump();
  EXPECT_EQ(after["stored"], "1");
  // No menu bar came over the page.
  EXPECT_EQ(after["height"], r["foreign"]["height"]);
  EXPECT_EQ(m_display.windows_of(app->pid(), "Velloran").size(), 1u);
  EXPECT_TRUE(m_display.windows_of(app->pid(), "pwned").empty());
  for (const auto& req : requests()) EXPECT_NE(req["path"], "/pwned.html");
  close_and_expect_status_0(*app, *w);
}

// A foreign page calls the shell's commands in a flood while it leaves: for
// a slow page of the site that redirects to another foreign page. Neither
// the site's address in the view nor the redirect lends it anything.
TEST_F(ShellGate, AHostilePageNavigatingWhileItCallsIsRefusedEveryShellCommand) {
  const int rounds = 6;
  if (!default_port_servers()) GTEST_SKIP() << "no right to listen on ports 443 and 80";
  const std::string foreign = "https://localhost";
  const std::map<std::string, std::string> values = {
      {"site", site()}, {"foreign", foreign}, {"dir", dir.string()}};
  write_page("index.html", fill(R"(<!doctype html><script>
location.href = '{{foreign}}/race.html';
</script>)",
                                values));
  write_page("race.html", fill(R"(<!doctype html><script>
let n = 0;
function burst() {
  for (let i = 0; i < 10; i++) {
    const label = 'pwned' + (n++);
    const calls = [
      ['plugin:webview|create_webview_window', { options: { label: label, title: 'pwned', url: '{{site}}/pwned.html' } }],
      ['plugin:webview|create_webview', { windowLabel: 'main', options: { label: label + 'v', url: '{{site}}/pwned.html' } }],
      ['plugin:window|set_title', { title: 'pwned' }],
      ['plugin:event|listen', { event: 'download_progress', handler: 1 }],
    ];
    for (const [key, args] of calls)
      window.__velloran.invoke(key, args).then(function () {
        fetch('{{foreign}}/report', { method: 'POST', body: JSON.stringify({ page: 'admitted', key: key }) });
      }, function () {});
  }
}
burst();
setInterval(burst, 0);
setTimeout(function () {
  location.href = '{{site}}/redirect?delay=300&to=' + encodeURIComponent('{{foreign}}/end.html');
}, 20);
</script>)",
                               values));
  // The end page calls too, once the race page is gone: its answer is the
  // later event the checks of a round wait for.
  write_page("end.html", R"(<!doctype html><title>end</title><script>
const answered = function () { fetch('/answered'); };
window.__velloran.invoke('plugin:window|get_all_windows', {}).then(answered, answered);
</script>)");

  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto app = start_app(app_env(), round);
    auto w = main_window(*app);
    ASSERT_TRUE(w) << app_err(round);
    ASSERT_TRUE(eventually([&] { return requests_to("/end.html") == round + 1; }, 60s))
        << read_file(site_log()) << app_err(round);
    ASSERT_TRUE(eventually([&] { return requests_to("/answered") == round + 1; }, 60s))
        << read_file(site_log()) << app_err(round);
    EXPECT_EQ(m_display.windows_of(app->pid(), "Velloran").size(), 1u);
    EXPECT_TRUE(m_display.windows_of(app->pid(), "pwned").empty());
    close_and_expect_status_0(*app, *w, round);
  }
  EXPECT_EQ(requests_to("/pwned.html"), 0);
  EXPECT_EQ(reports().count("admitted"), 0u) << read_file(site_log());
}

// The site downloads and listens to the progress; a foreign page that
// replaces it while the download runs and listens too receives nothing.
TEST_F(ShellGate, AForeignPageAfterTheSiteReceivesNoneOfItsEvents) {
  const int chunks = 60;
  if (!default_port_servers()) GTEST_SKIP() << "no right to listen on ports 443 and 80";
  const std::string foreign = "https://localhost";
  const fs::path saved = dir / "stream.bin";
  const std::map<std::string, std::string> values = {
      {"foreign", foreign}, {"saved", saved.string()}, {"chunks", std::to_string(chunks)}};
  write_page("index.html", fill(R"(<!doctype html><script>
(async function () {
  let first;
  const started = new Promise(function (r) { first = r; });
  const id = await window.__velloran.listen('download_progress', function () { first(); });
  window.__velloran.invoke('download_file', {
    url: location.origin + '/stream?chunks={{chunks}}&every=50', savePath: '{{saved}}', fileId: 'f',
  }).catch(function () {});
  await started;
  await fetch('/report', { method: 'POST', body: JSON.stringify({ page: 'site', listener: id }) });
  location.href = '{{foreign}}/listener.html';
})();
</script>)",
                                values));
  write_page("listener.html", R"(<!doctype html><script>
(async function () {
  const got = [];
  let listen;
  try {
    listen = { ok: await window.__velloran.listen('download_progress', function (e) { got.push(e.payload); }) };
  } catch (e) {
    listen = { err: e };
  }
  await fetch('/report', { method: 'POST', body: JSON.stringify({ page: 'listening' }) });
  while (!(await fetch('/done.txt')).ok) await new Promise(function (r) { setTimeout(r, 100); });
  await new Promise(function (r) { setTimeout(r, 500); });
  await fetch('/report', { method: 'POST', body: JSON.stringify({ page: 'foreign', listen: listen, received: got.length }) });
})();
</script>)");

  auto app = start_app(app_env());
  auto w = main_window(*app);
  ASSERT_TRUE(w) << app_err();
  ASSERT_TRUE(eventually([&] { return reports().count("listening") == 1; }, 60s))
      << read_file(site_log()) << app_err();
  // The download was still running when the foreign page listened (the
  // file appears whole when it ends).
  EXPECT_FALSE(fs::exists(saved));
  const auto total = static_cast<std::uintmax_t>(chunks) * 65536;
  std::error_code ec;
  ASSERT_TRUE(eventually([&] { return fs::file_size(saved, ec) == total; }, 60s));
  write_page("done.txt", "done");
  ASSERT_TRUE(eventually([&] { return reports().count("foreign") == 1; }, 60s))
      << read_file(site_log()) << app_err();
  const json f = reports()["foreign"];
  EXPECT_EQ(f["listen"], json({{"err", acl_refusal("plugin:event|listen")}}));
  EXPECT_EQ(f["received"], 0);
  close_and_expect_status_0(*app, *w);
}

}  // namespace
