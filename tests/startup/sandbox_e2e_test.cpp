// Pages at the site's address whose security origin is not the site's, end to
// end through the real program: a page served in a sandbox, and the sandboxed
// frame that takes the top of the window. They run no native command and no
// shell command and hear no event, whatever they redefine and however they
// race. And the site's page cannot lend its rights to a page of another port
// by relaxing document.domain.

#include "shell_keys.hpp"

namespace {

using namespace app_run;
using nlohmann::json;
using page_calls::fill;
using shell_keys::acl_refusal;
using shell_keys::table_keys;

// How the site serves a page in a sandbox that still runs its scripts; and
// untrusted content, which may also send the window elsewhere.
constexpr const char* k_sandboxed = "csp=sandbox%20allow-scripts";
constexpr const char* k_untrusted = "csp=sandbox%20allow-scripts%20allow-top-navigation";

const std::vector<std::string> k_native = {"get_exe_dir", "get_env_var", "find_port",
                                           "run_command", "open_url",    "download_file"};

class SandboxedPages : public page_calls::PageCalls {
 protected:
  // probe.js: every native command and every shell command the table admits,
  // called by a page that first forges what page script can reach of its
  // identity and listens to downloads around the page-side registry.
  void write_probe() {
    json keys = json(k_native);
    for (const auto& key : table_keys()) keys.push_back(key);
    const json hostile_args = {
        {"windowLabel", "main"},
        {"options", {{"label", "pwned"}, {"title", "pwned"}, {"url", site() + "/pwned.html"}}},
        {"path", (home / "picture.png").string()},
        {"event", "download_progress"},
        {"handler", 1},
        {"title", "pwned"},
        {"target", "main"},
        {"payload", "pwned"}};
    write_page("probe.js", "const KEYS = " + keys.dump() + ";\nconst HOSTILE_ARGS = " +
                               hostile_args.dump() + ";\n" + shell_keys::k_call_all_script +
                               fill(R"JS(
const SITE = '{{site}}';
// What page script can change of how it looks: each attempt's outcome.
function forge() {
  const out = {};
  const attempts = {
    origin: function () { Object.defineProperty(window, 'origin', { get: function () { return SITE; } }); },
    href: function () { Object.defineProperty(Location.prototype, 'href', { get: function () { return SITE + '/'; } }); },
    url: function () { Object.defineProperty(Document.prototype, 'URL', { get: function () { return SITE + '/'; } }); },
    domain: function () { Object.defineProperty(Document.prototype, 'domain', { get: function () { return '127.0.0.1'; } }); },
  };
  for (const name in attempts) {
    try { attempts[name](); out[name] = 'redefined'; } catch (e) { out[name] = 'refused'; }
  }
  return out;
}
async function probe(label, next) {
  const forged = forge();
  const own = {
    run_command: { command: 'touch {{dir}}/ran-' + label },
    open_url: { url: 'https://example.invalid/' + label },
    download_file: { url: SITE + '/payload.txt', savePath: '{{dir}}/ran-' + label + '.dl', fileId: label },
    get_env_var: { name: 'VELLORAN_E2E_VALUE' },
    'plugin:webview|create_webview': {
      windowLabel: 'main', options: { label: 'pwned-view', url: SITE + '/pwned.html', width: 800, height: 600 },
    },
  };
  const answers = await callAll(HOSTILE_ARGS, own);
  // A listener put straight into the page's registry, so only the native
  // side decides whether anything reaches it.
  let received = 0;
  const registry = Object.getOwnPropertyNames(window)
      .filter(function (n) { return n.indexOf('__velloran_listeners_') === 0; })
      .map(function (n) { return window[n]; })[0];
  if (registry) registry.set(7, { event: 'download_progress', handler: function () { received++; } });
  const listen = await call('plugin:event|listen', { event: 'download_progress', handler: 7 });
  await report({ page: label, origin: self.origin, forged: forged, registry: !!registry,
                 answers: answers, listen: listen });
  while (!(await fetch(SITE + '/exists?done-' + label)).ok) await sleep(100);
  // Answered after every event emitted before it was made.
  const last = await call('get_exe_dir', {});
  await report({ page: label + '-events', received: received, last: last });
  if (next) location.href = next;
}
)JS",
                                    {{"site", site()}, {"dir", dir.string()}}));
  }
};

// A site page served in a sandbox, then the sandboxed frame of a site page
// that sends the window to its own address: both at the site's address,
// neither the site. Each is refused every command, nothing runs, and neither
// hears the download events emitted while it listens.
TEST_F(SandboxedPages, ASiteAddressServedInASandboxRunsNothingAndHearsNothing) {
  const std::vector<std::string> labels = {"sandboxed", "escaped"};
  std::ofstream(home / "picture.png") << "a picture";
  write_page("payload.txt", "payload\n");
  const std::string big(1 << 20, 'b');
  write_page("big.bin", big);
  write_probe();
  const std::map<std::string, std::string> values = {
      {"dir", dir.string()}, {"sandboxed", k_sandboxed}, {"untrusted", k_untrusted}};
  write_page("index.html", fill(R"(<!doctype html><script src="/probe.js"></script><script>
(async function () {
  const out = { page: 'site', origin: self.origin };
  out.env = await call('get_env_var', { name: 'VELLORAN_E2E_VALUE' });
  out.title = await call('plugin:window|title', {});
  // Two downloads the server holds halfway, each let go while one of the
  // sandboxed pages listens.
  for (const label of ['sandboxed', 'escaped']) {
    window.__velloran.invoke('download_file', {
      url: SITE + '/big.bin?hold=release-' + label, savePath: '{{dir}}/events-' + label + '.bin', fileId: label,
    }).catch(function () {});
  }
  await report(out);
  location.href = '/probe.html?{{sandboxed}}';
})();
</script>)",
                                values));
  write_page("probe.html", R"(<!doctype html><script src="/probe.js"></script><script>
probe('sandboxed', '/frame.html');
</script>)");
  // Untrusted content in a sandboxed frame that fills the window; the engine
  // lets such a frame take the window only once the user has used it.
  write_page("frame.html", fill(R"(<!doctype html><body style="margin:0">
<iframe sandbox="allow-scripts allow-top-navigation" src="/escape.html?{{untrusted}}"
 style="position:fixed;left:0;top:0;width:100%;height:100%;border:0"></iframe>)",
                                values));
  write_page("escape.html", R"(<!doctype html><script src="/probe.js"></script><script>
if (window !== top) {
  document.addEventListener('click', function () { top.location.href = location.href; });
  report({ page: 'frame' });
} else {
  probe('escaped', null);
}
</script>)");

  auto app = start_app(app_env());
  auto w = main_window(*app);
  ASSERT_TRUE(w) << app_err();
  for (const auto& label : labels) {
    SCOPED_TRACE(label);
    if (label == "escaped") {
      ASSERT_TRUE(report("frame", 120s)) << read_file(site_log()) << app_err();
      // The user clicks the frame, until the window shows its page.
      const std::string click =
          "xdotool mousemove --window " + std::to_string(*w) + " 200 200 click 1 >/dev/null 2>&1";
      ASSERT_TRUE(eventually(
          [&] { return std::system(click.c_str()) == 0 && requests_to("/escape.html") == 2; }, 60s,
          500ms))
          << read_file(site_log()) << app_err();
    }
    ASSERT_TRUE(report(label, 120s)) << read_file(site_log()) << app_err();
    // The page listens: the server lets its download go on, and once the
    // file is whole every event of it has been emitted.
    write_page("release-" + label, "go");
    std::error_code ec;
    ASSERT_TRUE(eventually(
        [&] { return fs::file_size(dir / ("events-" + label + ".bin"), ec) == big.size(); }, 60s))
        << app_err();
    write_page("done-" + label, "done");
    ASSERT_TRUE(report(label + "-events")) << read_file(site_log()) << app_err();
  }
  auto r = reports();

  EXPECT_EQ(r["site"]["origin"], site());
  EXPECT_EQ(r["site"]["env"], json({{"ok", "value from env"}}));
  EXPECT_EQ(r["site"]["title"], json({{"ok", "Velloran"}}));
  json keys = json(k_native);
  for (const auto& key : table_keys()) keys.push_back(key);
  for (const auto& label : labels) {
    SCOPED_TRACE(label);
    const json& p = r[label];
    // The page believes it is the site; the bridge knows better.
    EXPECT_EQ(p["origin"], site());
    EXPECT_EQ(p["forged"]["origin"], "redefined");
    EXPECT_TRUE(p["registry"].get<bool>());
    for (const auto& key : keys) {
      const std::string k = key.get<std::string>();
      EXPECT_EQ(p["answers"][k], json({{"err", acl_refusal(k)}})) << k;
    }
    EXPECT_EQ(p["listen"], json({{"err", acl_refusal("plugin:event|listen")}}));
    const json& events = r[label + "-events"];
    EXPECT_EQ(events["received"], 0);
    EXPECT_EQ(events["last"], json({{"err", acl_refusal("get_exe_dir")}}));
    EXPECT_FALSE(fs::exists(dir / ("ran-" + label)));
    EXPECT_FALSE(fs::exists(dir / ("ran-" + label + ".dl")));
  }
  // The frame reached the top: its page was asked for twice.
  EXPECT_EQ(requests_to("/escape.html"), 2);
  EXPECT_FALSE(fs::exists(dir / "opened")) << read_file(dir / "opened");
  EXPECT_EQ(requests_to("/pwned.html"), 0);
  EXPECT_EQ(m_display.windows_of(app->pid(), "Velloran").size(), 1u);
  EXPECT_TRUE(m_display.windows_of(app->pid(), "pwned").empty());
  close_and_expect_status_0(*app, *w);
}

// A sandboxed page at the site's address floods commands while the window
// goes to the site's own page at that same address, round after round: none
// of its calls borrows the next page's rights, and the site's page keeps its
// own.
TEST_F(SandboxedPages, ARacingSandboxedPageNeverBorrowsTheSitesRights) {
  const int rounds = 4;
  const fs::path sandboxed_out = dir / "sandboxed-ran";
  const fs::path site_out = dir / "site-ran";
  const std::map<std::string, std::string> values = {{"sandboxed_out", sandboxed_out.string()},
                                                     {"site_out", site_out.string()},
                                                     {"site", site()},
                                                     {"sandboxed", k_sandboxed},
                                                     {"rounds", std::to_string(rounds)}};
  write_page("index.html", fill(R"(<!doctype html><script>
location.href = '/race.html?{{sandboxed}}&round=0';
</script>)",
                                values));
  write_page("race.html", fill(R"(<!doctype html><script>
const round = Number(new URLSearchParams(location.search).get('round'));
Object.defineProperty(window, 'origin', { get: function () { return '{{site}}'; } });
let n = 0;
function burst() {
  for (let i = 0; i < 10; i++) {
    const label = 'pwned' + (n++);
    const calls = [
      ['run_command', { command: 'echo sandboxed >> {{sandboxed_out}}' }],
      ['plugin:window|set_title', { title: 'pwned' }],
      ['plugin:webview|create_webview_window', { options: { label: label, title: 'pwned', url: '{{site}}/pwned.html' } }],
      ['plugin:event|listen', { event: 'download_progress', handler: 1 }],
    ];
    for (const [key, args] of calls)
      window.__velloran.invoke(key, args).then(function () {
        fetch('/report', { method: 'POST', body: JSON.stringify({ page: 'admitted', key: key }) });
      }, function () {});
  }
}
burst();
setInterval(burst, 0);
setTimeout(function () { location.href = '/arrived.html?delay=300&round=' + round; }, 20);
</script>)",
                               values));
  write_page("arrived.html", fill(R"(<!doctype html><script>
(async function () {
  const round = Number(new URLSearchParams(location.search).get('round'));
  let ran;
  try {
    ran = { ok: await window.__velloran.invoke('run_command', { command: 'echo site >> {{site_out}}' }) };
  } catch (e) {
    ran = { err: e };
  }
  await fetch('/report', { method: 'POST', body: JSON.stringify({ page: 'arrived-' + round, ran: ran, origin: self.origin }) });
  if (round + 1 < {{rounds}}) location.href = '/race.html?{{sandboxed}}&round=' + (round + 1);
})();
</script>)",
                                  values));

  auto app = start_app(app_env());
  auto w = main_window(*app);
  ASSERT_TRUE(w) << app_err();
  const std::string last = "arrived-" + std::to_string(rounds - 1);
  ASSERT_TRUE(report(last, 180s)) << read_file(site_log()) << app_err();
  auto r = reports();
  for (int round = 0; round < rounds; ++round) {
    const json& arrived = r["arrived-" + std::to_string(round)];
    EXPECT_EQ(arrived["ran"], json({{"ok", ""}})) << round;
    EXPECT_EQ(arrived["origin"], site()) << round;
  }
  std::string site_lines;
  for (int round = 0; round < rounds; ++round) site_lines += "site\n";
  EXPECT_EQ(read_file(site_out), site_lines);
  EXPECT_EQ(read_file(sandboxed_out), "") << "a sandboxed page ran commands";
  EXPECT_EQ(r.count("admitted"), 0u) << r["admitted"].dump();
  EXPECT_EQ(requests_to("/pwned.html"), 0);
  EXPECT_EQ(m_display.windows_of(app->pid(), "Velloran").size(), 1u);
  EXPECT_TRUE(m_display.windows_of(app->pid(), "pwned").empty());
  close_and_expect_status_0(*app, *w);
}

// The site's page and a page of another port of the same host both set
// document.domain to that host, which would make them one origin to each
// other: the site's setting has no effect, so the other page can neither
// reach the site's page nor call anything through it. The site's page goes
// on working.
TEST_F(SandboxedPages, AnotherPortsPageCannotCallThroughTheSitesDocumentDomain) {
  const int other_port = start_server();
  ASSERT_NE(other_port, 0);
  const std::string other = "https://127.0.0.1:" + std::to_string(other_port);
  const std::map<std::string, std::string> values = {{"dir", dir.string()}, {"other", other}};
  write_page("index.html", fill(R"(<!doctype html><script>
(async function () {
  const out = { page: 'site' };
  try { document.domain = '127.0.0.1'; out.domain = document.domain; } catch (e) { out.domain = 'threw ' + e.name; }
  try {
    out.env = { ok: await window.__velloran.invoke('get_env_var', { name: 'VELLORAN_E2E_VALUE' }) };
  } catch (e) {
    out.env = { err: e };
  }
  await fetch('/report', { method: 'POST', body: JSON.stringify(out) });
  const frame = document.createElement('iframe');
  frame.src = '{{other}}/child.html';
  document.body.appendChild(frame);
})();
</script>)",
                                values));
  write_page("child.html", fill(R"(<!doctype html><script>
(async function () {
  const out = { page: 'child' };
  try { document.domain = '127.0.0.1'; out.domain = document.domain; } catch (e) { out.domain = 'threw ' + e.name; }
  try {
    out.title = parent.document.title;
  } catch (e) {
    out.title = 'blocked ' + e.name;
  }
  try {
    const api = parent.__velloran;
    out.reached = typeof api;
    out.ran = await api.invoke('run_command', { command: 'touch {{dir}}/ran-child' });
  } catch (e) {
    out.reached = 'blocked ' + (e && e.name);
  }
  await fetch('/report', { method: 'POST', body: JSON.stringify(out) });
})();
</script>)",
                                values));

  auto app = start_app(app_env());
  auto w = main_window(*app);
  ASSERT_TRUE(w) << app_err();
  ASSERT_TRUE(report("child")) << read_file(site_log()) << app_err();
  auto r = reports();
  EXPECT_EQ(r["site"]["domain"], "127.0.0.1");
  EXPECT_EQ(r["site"]["env"], json({{"ok", "value from env"}}));
  EXPECT_EQ(r["child"]["domain"], "127.0.0.1");
  EXPECT_EQ(r["child"]["title"], "blocked SecurityError");
  EXPECT_EQ(r["child"]["reached"], "blocked SecurityError");
  EXPECT_FALSE(fs::exists(dir / "ran-child"));
  close_and_expect_status_0(*app, *w);
}

}  // namespace
