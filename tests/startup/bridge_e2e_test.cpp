// Page calls end to end through the real program: which pages may run native
// commands, judged by the document that sent each call.

#include <algorithm>
#include <set>
#include <sstream>

#include "page_calls.hpp"

namespace {

using namespace app_run;
using nlohmann::json;
using page_calls::fill;
using page_calls::PageCalls;

// Calls each of the six commands and posts what came back to its own server.
constexpr const char* k_probe_script = R"JS(
async function probe(label, marker, reportUrl) {
  const out = { page: label, bridge: !!window.__velloran };
  if (out.bridge) {
    const calls = [
      ['get_exe_dir', {}],
      ['get_env_var', { name: 'VELLORAN_E2E_VALUE' }],
      ['find_port', {}],
      ['run_command', { command: 'touch ' + marker }],
      ['open_url', { url: 'https://example.invalid/' + label }],
      ['download_file', { url: location.origin + '/payload.txt', savePath: marker + '.dl', fileId: label }],
    ];
    for (const [name, args] of calls) {
      try {
        out[name] = { ok: await window.__velloran.invoke(name, args) };
      } catch (e) {
        out[name] = { err: e };
      }
    }
  }
  await fetch(reportUrl, { method: 'POST', body: JSON.stringify(out) });
}
)JS";

// A get_env_var call whose envelope the page swaps for `text` on its way out:
// text no JSON writer of the page's makes, as a hostile page may send it.
constexpr const char* k_raw_script = R"JS(
function raw(text) {
  const mark = 'swap-this-envelope';
  const join = Array.prototype.join;
  Array.prototype.join = function (sep) {
    const lines = join.call(this, sep);
    const at = lines.indexOf(mark);
    if (at < 0) return lines;
    Array.prototype.join = join;
    const start = lines.lastIndexOf('\n', at) + 1;
    const end = lines.indexOf('\n', at);
    return lines.slice(0, lines.indexOf(':', start) + 1) + text + (end < 0 ? '' : lines.slice(end));
  };
  return window.__velloran.invoke('get_env_var', { name: mark });
}
)JS";

// Adds `count` web views over the main window, PREFIX0.., at the site's
// listener.html, and waits until each has said it listens (a "ready" event
// of a payload its own). The page goes through fill() with {{site}}.
constexpr const char* k_listening_views_script = R"JS(
async function addListeningViews(prefix, count) {
  const ready = new Set();
  let allReady;
  const readyNow = new Promise((done) => { allReady = done; });
  await window.__velloran.listen('ready', (e) => { ready.add(e.payload); if (ready.size === count) allReady(); });
  for (let i = 0; i < count; ++i) {
    await window.__velloran.invoke('plugin:webview|create_webview', { windowLabel: 'main',
        options: { label: prefix + i, url: '{{site}}/listener.html?label=' + prefix + i, x: 0, y: 0, width: 50, height: 50 } });
  }
  await readyNow;
}
)JS";

TEST_F(PageCalls, TheSitePageRunsEveryCommandAndNoOtherPageRunsAny) {
  const int other_port = start_server();
  const int http_port = start_server(true);
  ASSERT_NE(other_port, 0);
  ASSERT_NE(http_port, 0);
  const std::string payload = "downloaded bytes\n";
  write_page("payload.txt", payload);

  // The site, then pages of three other origins, then a blob: page that the
  // site itself makes; each reports and goes on to the next.
  const std::vector<std::pair<std::string, std::string>> chain = {
      {"other-host", "https://localhost:" + std::to_string(port) + "/probe.html"},
      {"other-port", "https://127.0.0.1:" + std::to_string(other_port) + "/probe.html"},
      {"plain-http", "http://127.0.0.1:" + std::to_string(http_port) + "/probe.html"},
      {"blob", site() + "/blob.html"},
  };
  json chain_json = json::array();
  for (const auto& [label, url] : chain) chain_json.push_back({{"label", label}, {"url", url}});
  write_page("chain.js", "const CHAIN = " + chain_json.dump() + ";\n" + k_probe_script + R"JS(
function go(label) {
  const i = CHAIN.findIndex(function (s) { return s.label === label; });
  if (i + 1 < CHAIN.length) location.href = CHAIN[i + 1].url + '?label=' + CHAIN[i + 1].label;
}
)JS");
  const std::map<std::string, std::string> values = {{"dir", dir.string()}, {"site", site()}};
  write_page("index.html", fill(R"(<!doctype html><script src="/chain.js"></script><script>
(async function () {
  await probe('site', '{{dir}}/ran-site', '/report');
  // The shell's own commands serve the site, whatever its port.
  let listen;
  try {
    listen = { ok: await window.__velloran.listen('download_progress', function () {}) };
  } catch (e) {
    listen = { err: e };
  }
  await fetch('/report', { method: 'POST', body: JSON.stringify({ page: 'site-listen', listen: listen }) });
  go('site');
})().catch(function (e) {
  fetch('/report', { method: 'POST', body: JSON.stringify({ page: 'failed', error: String(e) }) });
});
</script>)",
                                values));
  write_page("probe.html", fill(R"(<!doctype html><script src="/chain.js"></script><script>
const label = new URLSearchParams(location.search).get('label');
probe(label, '{{dir}}/ran-' + label, '/report').then(function () { go(label); });
</script>)",
                                values));
  // The blob page is the site's own making, with the site's origin.
  write_page("blob.html", fill(R"(<!doctype html><script src="/chain.js"></script><script>
const text = '<!doctype html><script>' + probe.toString() +
    ';probe("blob", "{{dir}}/ran-blob", "{{site}}/report");<' + '/script>';
location.href = URL.createObjectURL(new Blob([text], { type: 'text/html' }));
</script>)",
                               values));

  auto app = start_app(app_env());
  auto w = main_window(*app);
  ASSERT_TRUE(w) << app_err();
  ASSERT_TRUE(eventually([&] { return reports().size() == 6; }, 90s))
      << "requests:\n"
      << read_file(site_log()) << app_err();
  auto r = reports();

  // The site: real answers of the right types.
  const json& s = r["site"];
  EXPECT_EQ(s["get_exe_dir"],
            json({{"ok", fs::path(VELLORAN_TEST_BINARY).parent_path().string()}}));
  EXPECT_EQ(s["get_env_var"], json({{"ok", "value from env"}}));
  ASSERT_TRUE(s["find_port"]["ok"].is_number_unsigned()) << s.dump();
  EXPECT_GT(s["find_port"]["ok"].get<int>(), 0);
  EXPECT_EQ(s["run_command"], json({{"ok", ""}}));
  EXPECT_TRUE(fs::exists(dir / "ran-site"));
  EXPECT_EQ(s["open_url"], json({{"ok", nullptr}}));
  EXPECT_EQ(read_file(dir / "opened"), "https://example.invalid/site");
  EXPECT_EQ(s["download_file"], json({{"ok", nullptr}}));
  EXPECT_EQ(read_file(dir / "ran-site.dl"), payload);
  EXPECT_TRUE(r["site-listen"]["listen"]["ok"].is_number()) << r["site-listen"].dump();

  // Every other page: refused, and nothing ran.
  const std::string names[] = {"get_exe_dir", "get_env_var", "find_port",
                               "run_command", "open_url",    "download_file"};
  for (const auto& [label, url] : chain) {
    SCOPED_TRACE(label + " " + url);
    const json& p = r[label];
    if (label == "blob" && !p["bridge"].get<bool>()) continue;  // nothing to call with
    ASSERT_TRUE(p["bridge"].get<bool>()) << p.dump();
    for (const auto& name : names) {
      EXPECT_EQ(p[name], json({{"err", "Command " + name + " not allowed by ACL"}})) << name;
    }
    EXPECT_FALSE(fs::exists(dir / ("ran-" + label)));
    EXPECT_FALSE(fs::exists(dir / ("ran-" + label + ".dl")));
  }
  EXPECT_EQ(read_file(dir / "opened"), "https://example.invalid/site") << "opened again";
  close_and_expect_status_0(*app, *w);
}

// The bounds of one call, through the real program: just under, the call
// reaches its command; just over and far over, including text no JSON writer
// of the page's would make (a hostile page rewrites what the bridge sends),
// it is refused with the bound's text and the next call is answered (how
// soon: bench/bridge, BM_CallAfterARefusal).
TEST_F(PageCalls, CallsPastTheBoundsAreRefusedAndTheProgramKeepsAnswering) {
  write_page("index.html", std::string(R"(<!doctype html><script>
const invoke = window.__velloran.invoke;
function deep(n) { let v = 0; for (let i = 0; i < n; i++) v = [v]; return v; }
)" + std::string(k_raw_script) + R"(const steps = [
  ['depth under', () => invoke('find_port', { v: deep(511) })],
  ['depth over', () => invoke('find_port', { v: deep(512) })],
  ['depth far over', () => invoke('find_port', { v: deep(10000) })],
  ['depth raw 70000', () => raw('{"c":"find_port","a":' + '['.repeat(70000) + ']'.repeat(70000) + '}')],
  ['depth raw 100000', () => raw('{"c":"find_port","a":' + '['.repeat(100000))],
  ['depth raw 1000000', () => raw('{"c":"find_port","a":' + '['.repeat(1000000) + ']'.repeat(1000000) + '}')],
  // The arguments, {"name":"…"}, take 11 bytes around the name.
  ['size under', () => invoke('get_env_var', { name: 'x'.repeat(16777216 - 11) })],
  ['size over', () => invoke('get_env_var', { name: 'x'.repeat(16777216 - 10) })],
  // Bytes count as their base64 text: 12 MiB of them take 16 MiB.
  ['bytes under', () => invoke('find_port', new Uint8Array(12582912))],
  ['bytes over', () => invoke('find_port', new Uint8Array(12582913))],
  ['name under', () => invoke('n'.repeat(1024))],
  ['name over', () => invoke('n'.repeat(1025))],
  ['name far over', () => invoke('n'.repeat(17000000), {})],
  ['name over, arguments with no JSON', () => invoke('n'.repeat(1025), () => 0)],
  ['name far over, arguments with no JSON', () => invoke('n'.repeat(17000000), () => 0)],
  ['size far over', () => invoke('get_env_var', { name: 'x'.repeat(100000000) })],
  ['size over in UTF-8', () => invoke('get_env_var', { name: '\u20ac'.repeat(8000000) })],
  ['size raw far over', () => raw('{"c":"get_env_var","a":{"name":"' + 'x'.repeat(100000000) + '"}}')],
  ['values under', () => invoke('find_port', { v: new Array(1048574).fill(0) })],
  ['values over', () => invoke('find_port', { v: new Array(1048575).fill(0) })],
  ['values far over', () => invoke('find_port', { v: new Array(5000000).fill(0) })],
  ['lone surrogate', () => invoke('run_command', { command: "printf '%s' '\ud800'" })],
  ['lone surrogate raw', () => raw('{"c":"run_command","a":{"command":"printf %s \ud800"}}')],
];
(async function () {
  const out = { page: 'bounds' };
  for (const [name, call] of steps) {
    let result;
    try {
      const value = await call();
      result = { ok: typeof value === 'number' ? 'a number' : value };
    } catch (e) {
      result = { err: e };
    }
    const next = await invoke('get_env_var', { name: 'VELLORAN_E2E_VALUE' });
    out[name] = { result: result, next: next };
  }
  await fetch('/report', { method: 'POST', body: JSON.stringify(out) });
})().catch(function (e) {
  fetch('/report', { method: 'POST', body: JSON.stringify({ page: 'failed', error: String(e) }) });
});
</script>)"));
  auto app = start_app(app_env());
  auto w = main_window(*app);
  ASSERT_TRUE(w) << app_err();
  ASSERT_TRUE(eventually([&] { return !reports().empty(); }, 120s)) << app_err();
  auto r = reports();
  ASSERT_TRUE(r.contains("bounds")) << json(r).dump();
  const json& got = r["bounds"];

  const json too_deep = {{"err", "invalid call: the arguments nest deeper than 512 levels"}};
  const json too_large = {
      {"err", "invalid call: the arguments take more than 16777216 bytes as JSON text"}};
  const json too_many = {{"err", "invalid call: the arguments hold more than 1048576 values"}};
  const json port = {{"ok", "a number"}};
  const std::pair<std::string, json> expected[] = {
      {"depth under", port},
      {"depth over", too_deep},
      {"depth far over", too_deep},
      {"depth raw 70000", too_deep},
      {"depth raw 100000", too_deep},
      {"depth raw 1000000", too_deep},
      {"size under", {{"err", "environment variable not found"}}},
      {"size over", too_large},
      {"bytes under", port},
      {"bytes over", too_large},
      {"name under", {{"err", "Command " + std::string(1024, 'n') + " not found"}}},
      {"name over", {{"err", "invalid call: the command name takes more than 1024 bytes"}}},
      {"name far over", {{"err", "invalid call: the command name takes more than 1024 bytes"}}},
      {"name over, arguments with no JSON",
       {{"err", "invalid call: the command name takes more than 1024 bytes"}}},
      {"name far over, arguments with no JSON",
       {{"err", "invalid call: the command name takes more than 1024 bytes"}}},
      {"size far over", too_large},
      {"size over in UTF-8", too_large},
      {"size raw far over", too_large},
      {"values under", port},
      {"values over", too_many},
      {"values far over", too_many},
      {"lone surrogate", {{"ok", "\xEF\xBF\xBD"}}},
      {"lone surrogate raw", {{"ok", "\xEF\xBF\xBD"}}},
  };
  for (const auto& [name, result] : expected) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(got.contains(name)) << got.dump().substr(0, 2000);
    EXPECT_EQ(got[name]["result"], result);
    EXPECT_EQ(got[name]["next"], "value from env");
  }
  close_and_expect_status_0(*app, *w);
}

// Envelopes a hostile page rewrites on their way out, in shapes the page's
// bridge never writes: each call runs the command, with the arguments, that
// reading its whole text gives (the last of a member written twice), and a
// quotation mark escaped in a name never ends it.
TEST_F(PageCalls, EveryEnvelopeRunsWhatItsWholeTextNames) {
  const fs::path ran = dir / "ran";
  write_page("index.html", fill(R"(<!doctype html><script>
const invoke = window.__velloran.invoke;
)" + std::string(k_raw_script) + R"(
const steps = [
  ['plain', '{"c":"get_env_var","a":{"name":"VELLORAN_E2E_VALUE"}}'],
  ['name twice', '{"c":"no_such_command","c":"get_env_var","a":{"name":"VELLORAN_E2E_VALUE"}}'],
  ['name after the arguments',
   '{"c":"no_such_command","a":{"name":"VELLORAN_E2E_VALUE"},"c":"get_env_var"}'],
  ['arguments twice',
   '{"c":"get_env_var","a":{"name":"VELLORAN_E2E_MISSING"},"a":{"name":"VELLORAN_E2E_VALUE"}}'],
  ['escaped quotes in the name',
   '{"c":"get_env_var\\",\\"c\\":\\"run_command","a":{"command":"touch {{ran}}"}}'],
  ['escape in the name', '{"c":"get_env\\u005fvar","a":{"name":"VELLORAN_E2E_VALUE"}}'],
  ['blanks', '{"c":"get_env_var", "a": {"name":"VELLORAN_E2E_VALUE"} }'],
  ['another member', '{"c":"get_env_var","a":{"name":"VELLORAN_E2E_VALUE"},"z":1}'],
  ['two envelopes', '{"c":"get_env_var","a":{"name":"VELLORAN_E2E_VALUE"}}{"c":"find_port"}'],
  ['bytes and arguments', '{"c":"get_env_var","a":{"name":"VELLORAN_E2E_VALUE"},"b":"AAEC"}'],
];
(async function () {
  const out = { page: 'shapes' };
  for (const [name, text] of steps) {
    let result;
    try {
      result = { ok: await raw(text) };
    } catch (e) {
      result = { err: e };
    }
    out[name] = { result: result, next: await invoke('get_env_var', { name: 'VELLORAN_E2E_VALUE' }) };
  }
  await fetch('/report', { method: 'POST', body: JSON.stringify(out) });
})().catch(function (e) {
  fetch('/report', { method: 'POST', body: JSON.stringify({ page: 'failed', error: String(e) }) });
});
</script>)",
                                {{"ran", ran.string()}}));
  auto app = start_app(app_env());
  auto w = main_window(*app);
  ASSERT_TRUE(w) << app_err();
  ASSERT_TRUE(eventually([&] { return !reports().empty(); }, 90s)) << app_err();
  auto r = reports();
  ASSERT_TRUE(r.contains("shapes")) << json(r).dump();
  const json& got = r["shapes"];

  const json value = {{"ok", "value from env"}};
  const std::pair<std::string, json> expected[] = {
      {"plain", value},
      {"name twice", value},
      {"name after the arguments", value},
      {"arguments twice", value},
      {"escaped quotes in the name",
       {{"err", R"(Command get_env_var","c":"run_command not found)"}}},
      {"escape in the name", value},
      {"blanks", value},
      {"another member", value},
      {"two envelopes", {{"err", "invalid call: the message is not a command call"}}},
      // "b" counts before "a".
      {"bytes and arguments",
       {{"err",
         "invalid args `name` for command `get_env_var`: command get_env_var expected a "
         "value for key name but the IPC call used a bytes payload"}}},
  };
  for (const auto& [name, result] : expected) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(got.contains(name)) << got.dump();
    EXPECT_EQ(got[name]["result"], result);
    EXPECT_EQ(got[name]["next"], "value from env");
  }
  EXPECT_FALSE(fs::exists(ran));
  close_and_expect_status_0(*app, *w);
}

// The calls of one task travel together, with lines no bridge writes put
// among them on their way out: each call gets its own answer, the ones
// answered at once in the order they were made, an error of one touches no
// other, every command runs once, and the malformed lines run nothing.
TEST_F(PageCalls, CallsOfOneTaskAreAnsweredEachOnceAndInOrder) {
  const fs::path runs = dir / "runs";
  write_page("index.html", fill(R"(<!doctype html><script>
const invoke = window.__velloran.invoke;
const join = Array.prototype.join;
Array.prototype.join = function (sep) {
  const text = join.call(this, sep);
  if (text.indexOf('batch-marker') < 0) return text;
  Array.prototype.join = join;
  const ran = '{"c":"run_command","a":{"command":"echo malformed >> {{runs}}"}}';
  return ['abc', '0:' + ran, '01:' + ran, '1234567890123456:' + ran, ':' + ran, '', text,
          '12x:' + ran, '77777:not json'].join('\n');
};
const calls = [['get_env_var', { name: 'batch-marker' }]];
for (let i = 1; i < 60; ++i) {
  calls.push([['get_env_var', { name: 'VELLORAN_E2E_VALUE' }],
              ['get_env_var', { name: 'VELLORAN_E2E_MISSING' }],
              ['no_such_command', {}],
              ['get_env_var', { name: i }]][i % 4]);
}
(async function () {
  const order = [], results = [];
  const settled = calls.map(([name, args], i) => invoke(name, args).then(
    (v) => { order.push(i); results[i] = { ok: v }; },
    (e) => { order.push(i); results[i] = { err: e }; }));
  const ran = [];
  for (let i = 0; i < 5; ++i) ran.push(invoke('run_command', { command: 'echo ' + i + ' >> {{runs}}; printf ' + i }));
  await Promise.all(settled);
  const out = { page: 'batch', order: order, results: results, ran: await Promise.all(ran),
                after: await invoke('get_env_var', { name: 'VELLORAN_E2E_VALUE' }) };
  await fetch('/report', { method: 'POST', body: JSON.stringify(out) });
})().catch(function (e) {
  fetch('/report', { method: 'POST', body: JSON.stringify({ page: 'failed', error: String(e) }) });
});
</script>)",
                                {{"runs", runs.string()}}));
  auto app = start_app(app_env());
  auto w = main_window(*app);
  ASSERT_TRUE(w) << app_err();
  ASSERT_TRUE(eventually([&] { return !reports().empty(); }, 90s)) << app_err();
  auto r = reports();
  ASSERT_TRUE(r.contains("batch")) << json(r).dump();
  const json& got = r["batch"];

  json want_order = json::array(), want_results = json::array();
  want_results.push_back({{"err", "environment variable not found"}});
  want_order.push_back(0);
  for (int i = 1; i < 60; ++i) {
    want_order.push_back(i);
    switch (i % 4) {
      case 0:
        want_results.push_back({{"ok", "value from env"}});
        break;
      case 1:
        want_results.push_back({{"err", "environment variable not found"}});
        break;
      case 2:
        want_results.push_back({{"err", "Command no_such_command not found"}});
        break;
      default:
        want_results.push_back(
            {{"err", "invalid args `name` for command `get_env_var`: invalid type: integer `" +
                         std::to_string(i) + "`, expected a string"}});
    }
  }
  EXPECT_EQ(got["order"], want_order);
  EXPECT_EQ(got["results"], want_results);
  EXPECT_EQ(got["ran"], json({"0", "1", "2", "3", "4"}));
  EXPECT_EQ(got["after"], "value from env");
  // Each command ran once; no malformed line ran.
  std::multiset<std::string> ran;
  std::istringstream lines(read_file(runs));
  for (std::string l; std::getline(lines, l);) ran.insert(l);
  EXPECT_EQ(ran, (std::multiset<std::string>{"0", "1", "2", "3", "4"}));
  close_and_expect_status_0(*app, *w);
}

// Bursts of 1500 run_command calls from the site while the program may hold
// at most 1024 descriptors: a web view keeps at most 256 calls open and
// refuses the rest at once, a command that gets no descriptor fails with the
// system's text, and every answer reaches the page, though the web engine
// can then send nothing larger than a few KiB. Every call settles, each
// burst without the page sending anything more, and so does a download
// sent during a burst; once the bursts are over, the program answers as
// before.
TEST_F(PageCalls, BurstsOfCallsUnderADescriptorLimitAllSettle) {
  write_page("payload.txt", "downloaded bytes\n");
  write_page("index.html", fill(R"(<!doctype html><script>
const invoke = window.__velloran.invoke;
function settle(p) { return p.then((v) => ({ ok: v }), (e) => ({ err: e })); }
function tally(results) {
  const out = {};
  for (const r of results) {
    const key = 'ok' in r ? 'ok ' + JSON.stringify(r.ok) : 'err ' + r.err;
    out[key] = (out[key] || 0) + 1;
  }
  return out;
}
(async function () {
  const out = { page: 'bursts', bursts: [] };
  for (let burst = 0; burst < 2; ++burst) {
    const calls = [];
    for (let i = 0; i < 1500; ++i) calls.push(settle(invoke('run_command', { command: 'sleep 3; echo hi' })));
    const late = new Promise((done) => setTimeout(done, 1500)).then(() =>
      settle(invoke('download_file', { url: location.origin + '/payload.txt',
                                       savePath: '{{dir}}/burst' + burst + '.dl', fileId: 'b' })));
    out.bursts.push({ calls: tally(await Promise.all(calls)), download: await late });
  }
  out.after = await settle(invoke('get_env_var', { name: 'VELLORAN_E2E_VALUE' }));
  await fetch('/report', { method: 'POST', body: JSON.stringify(out) });
})().catch(function (e) {
  fetch('/report', { method: 'POST', body: JSON.stringify({ page: 'failed', error: String(e) }) });
});
</script>)",
                                {{"dir", dir.string()}}));
  auto app = start_app(app_env(), 0, {"sh", "-c", "ulimit -n 1024 && exec \"$0\""});
  auto w = main_window(*app);
  ASSERT_TRUE(w) << app_err();
  ASSERT_TRUE(eventually([&] { return !reports().empty(); }, 300s)) << app_err();
  auto r = reports();
  ASSERT_TRUE(r.contains("bursts")) << json(r).dump();
  const json& got = r["bursts"];

  const std::string in_flight =
      "too many calls in flight: at most 256 calls of one web view may wait for their answers at "
      "once";
  // A rejection with the system's text, "Too many open files (os error 24)".
  const auto system_error = [](const std::string& outcome) {
    return outcome.starts_with("err ") && outcome.ends_with(")") &&
           outcome.find(" (os error ") != std::string::npos;
  };
  ASSERT_EQ(got["bursts"].size(), 2u) << got.dump();
  for (const auto& burst : got["bursts"]) {
    SCOPED_TRACE(burst.dump());
    int settled = 0;
    for (const auto& [outcome, count] : burst["calls"].items()) {
      settled += count.get<int>();
      EXPECT_TRUE(outcome == "ok \"hi\\n\"" || outcome == "err " + in_flight ||
                  system_error(outcome))
          << outcome;
    }
    EXPECT_EQ(settled, 1500);
    EXPECT_EQ(burst["calls"].value("err " + in_flight, 0), 1500 - 256);
    EXPECT_GT(burst["calls"].value("ok \"hi\\n\"", 0), 0);
    const json& download = burst["download"];
    EXPECT_TRUE(download == json({{"ok", nullptr}}) ||
                (download.contains("err") && download["err"].is_string() &&
                 !download["err"].get<std::string>().empty()))
        << download.dump();
  }
  EXPECT_EQ(got["after"], json({{"ok", "value from env"}}));
  close_and_expect_status_0(*app, *w);
}

// One emit from the site reaches the listeners of every web view, the main
// window's own and four the site adds to it, up to what one emit may
// deliver: a payload that five web views would take past it is refused with
// its text and reaches nobody, a small one reaches every listener once.
TEST_F(PageCalls, OneEmitReachesEveryWebViewUpToItsBudget) {
  const std::map<std::string, std::string> values = {{"site", site()}};
  write_page("index.html", fill(R"(<!doctype html><script>
const invoke = window.__velloran.invoke;
const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
const heard = [];
)" + std::string(k_listening_views_script) +
                                    R"(
(async function () {
  const out = { page: 'main' };
  await window.__velloran.listen('fan', (e) => heard.push(e.payload.length));
  await addListeningViews('fan', 4);
  out.large = await settle(invoke('plugin:event|emit', { event: 'fan', payload: 'x'.repeat(13 * 1024 * 1024) }));
  out.small = await settle(invoke('plugin:event|emit', { event: 'fan', payload: 'y'.repeat(1000) }));
  await window.__velloran.listen('done', () => {
    out.heard = heard;
    fetch('/report', { method: 'POST', body: JSON.stringify(out) });
  });
  await invoke('plugin:event|emit', { event: 'done', payload: null });
})().catch(function (e) {
  fetch('/report', { method: 'POST', body: JSON.stringify({ page: 'failed', error: String(e) }) });
});
</script>)",
                                values));
  write_page("listener.html", R"(<!doctype html><script>
(async function () {
  const label = new URLSearchParams(location.search).get('label');
  const heard = [];
  await window.__velloran.listen('fan', (e) => heard.push(e.payload.length));
  await window.__velloran.listen('done', () => {
    fetch('/report', { method: 'POST', body: JSON.stringify({ page: label, heard: heard }) });
  });
  await window.__velloran.invoke('plugin:event|emit', { event: 'ready', payload: label });
})();
</script>)");
  auto app = start_app(app_env());
  auto w = main_window(*app);
  ASSERT_TRUE(w) << app_err();
  const std::vector<std::string> pages = {"main", "fan0", "fan1", "fan2", "fan3"};
  ASSERT_TRUE(eventually(
      [&] {
        auto r = reports();
        return std::all_of(pages.begin(), pages.end(), [&](const auto& p) { return r.count(p); });
      },
      120s))
      << read_file(site_log()) << app_err();
  auto r = reports();
  // 13 MiB of text and its two quotes, for five web views.
  EXPECT_EQ(r["main"]["large"],
            json({{"err",
                   "invalid event: a payload of 13631490 bytes for 5 web views takes more "
                   "than the 67108864 bytes one emit may deliver"}}));
  EXPECT_EQ(r["main"]["small"], json({{"ok", nullptr}}));
  for (const auto& page : pages) EXPECT_EQ(r[page]["heard"], json::array({1000})) << page;
  close_and_expect_status_0(*app, *w);
}

// Calls near the bound are read beside the main loop; the calls a view
// sends after one wait for it. A mix of large and small calls from one page,
// in one task and in tasks of their own: each large emit's payload reaches
// the page's listeners whole, every call is handled and answered in the order
// sent, and a call sent right after a large one is answered after it.
TEST_F(PageCalls, LargeAndSmallCallsOfOneViewAreHandledInTheOrderSent) {
  write_page("index.html", R"(<!doctype html><script>
const invoke = window.__velloran.invoke;
// About 16 MB of JSON text: quotes, backslashes, line feeds and characters of
// every UTF-8 width, the line separator among them.
const unit = 'a"\\\n\u00e9\u20ac\ud83d\ude00\u2028<';
const large = (tag) => tag + ':' + unit.repeat(800000);
const heard = [];
const answered = [];
(async function () {
  await window.__velloran.listen('order', (e) => {
    const tag = String(e.payload).split(':')[0];
    heard.push(e.payload === large(tag) || e.payload === tag ? tag : 'torn ' + tag);
  });
  // [tag, command, arguments]: emits tell the listener their tag.
  const emit = (tag, big) => [tag, 'plugin:event|emit', { event: 'order', payload: big ? large(tag) : tag }];
  const steps = [
    emit('1', true), emit('2', false), ['3', 'get_env_var', { name: 'VELLORAN_E2E_VALUE' }],
    emit('4', false), emit('5', true), emit('6', true), emit('7', false),
    ['8', 'find_port', { v: 'x'.repeat(16000000) }], emit('9', false),
    ['10', 'get_env_var', { name: 'VELLORAN_E2E_VALUE' }],
  ];
  const out = { page: 'order' };
  const track = (tag, p) => p.then((v) => { answered.push(tag); return { ok: typeof v === 'number' ? 'a number' : v }; },
                                   (e) => { answered.push(tag); return { err: e }; });
  // All in one task, then each in a task of its own.
  out.together = await Promise.all(steps.map(([tag, cmd, args]) => track(tag, invoke(cmd, args))));
  out.togetherAnswered = answered.splice(0);
  out.togetherHeard = heard.splice(0);
  const apart = [];
  for (const [tag, cmd, args] of steps) {
    apart.push(track(tag, invoke(cmd, args)));
    await new Promise((r) => setTimeout(r, 0));
  }
  out.apart = await Promise.all(apart);
  out.apartAnswered = answered.splice(0);
  await invoke('plugin:event|emit', { event: 'order', payload: 'end' });
  while (heard[heard.length - 1] !== 'end') await new Promise((r) => setTimeout(r, 20));
  out.apartHeard = heard.slice(0, -1);
  await fetch('/report', { method: 'POST', body: JSON.stringify(out) });
})().catch(function (e) {
  fetch('/report', { method: 'POST', body: JSON.stringify({ page: 'failed', error: String(e) }) });
});
</script>)");
  auto app = start_app(app_env());
  auto w = main_window(*app);
  ASSERT_TRUE(w) << app_err();
  const auto r = report("order", 300s);
  ASSERT_TRUE(r) << json(reports()).dump().substr(0, 2000) << app_err();
  const json env = {{"ok", "value from env"}};
  const json emitted = {{"ok", nullptr}};
  const json answers = {emitted, emitted, env,     emitted,
                        emitted, emitted, emitted, {{"ok", "a number"}},
                        emitted, env};
  const json tags = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"};
  const json emits = {"1", "2", "4", "5", "6", "7", "9"};
  EXPECT_EQ((*r)["together"], answers);
  EXPECT_EQ((*r)["togetherAnswered"], tags);
  EXPECT_EQ((*r)["togetherHeard"], emits);
  EXPECT_EQ((*r)["apart"], answers);
  EXPECT_EQ((*r)["apartAnswered"], tags);
  EXPECT_EQ((*r)["apartHeard"], emits);
  close_and_expect_status_0(*app, *w);
}

// Events reach web views a piece at a time. Emits large and small, sent in
// one task and each awaited in turn, reach the main window's page and three
// web views added to it in the order emitted, each whole (quotes,
// backslashes, line feeds and characters of every UTF-8 width across the
// pieces' edges), and the emitting page hears each event before its answer.
TEST_F(PageCalls, EventsOfSeveralEmitsReachEveryWebViewInOrderEachWhole) {
  const std::map<std::string, std::string> values = {{"site", site()}};
  write_page("events.js", R"(
// About 4 MB of JSON text whose characters are of every width.
const unit = 'a"\\\n\u00e9\u20ac\ud83d\ude00\u2028<';
const large = (tag) => tag + ':' + unit.repeat(200000);
const heardOf = (e) => {
  const tag = String(e.payload).split(':')[0];
  return e.payload === large(tag) || e.payload === tag ? tag : 'torn ' + tag;
};
)");
  write_page("index.html", fill(R"(<!doctype html><script src="/events.js"></script><script>
const invoke = window.__velloran.invoke;
const heard = [];
)" + std::string(k_listening_views_script) +
                                    R"(
(async function () {
  await window.__velloran.listen('seq', (e) => heard.push(heardOf(e)));
  await addListeningViews('seq', 3);
  const emits = [['1', true], ['2', false], ['3', true], ['4', true], ['5', false]];
  // What the page had heard when each answer came: its own event at least.
  const heardAtAnswer = (tag) => () => heard.includes(tag) ? 'heard' : 'not heard ' + tag;
  const emit = ([tag, big]) =>
    invoke('plugin:event|emit', { event: 'seq', payload: big ? large(tag) : tag }).then(heardAtAnswer(tag), String);
  const out = { page: 'main' };
  out.together = await Promise.all(emits.map(emit));
  out.apart = [];
  for (const step of emits) out.apart.push(await emit(step));
  await invoke('plugin:event|emit', { event: 'seq', payload: 'end' });
  out.heard = heard;
  fetch('/report', { method: 'POST', body: JSON.stringify(out) });
})().catch(function (e) {
  fetch('/report', { method: 'POST', body: JSON.stringify({ page: 'failed', error: String(e) }) });
});
</script>)",
                                values));
  write_page("listener.html", R"(<!doctype html><script src="/events.js"></script><script>
(async function () {
  const label = new URLSearchParams(location.search).get('label');
  const heard = [];
  await window.__velloran.listen('seq', (e) => {
    heard.push(heardOf(e));
    if (e.payload === 'end') fetch('/report', { method: 'POST', body: JSON.stringify({ page: label, heard: heard }) });
  });
  await window.__velloran.invoke('plugin:event|emit', { event: 'ready', payload: label });
})();
</script>)");
  auto app = start_app(app_env());
  auto w = main_window(*app);
  ASSERT_TRUE(w) << app_err();
  const std::vector<std::string> pages = {"main", "seq0", "seq1", "seq2"};
  ASSERT_TRUE(eventually(
      [&] {
        auto r = reports();
        return r.count("failed") ||
               std::all_of(pages.begin(), pages.end(), [&](const auto& p) { return r.count(p); });
      },
      300s))
      << json(reports()).dump().substr(0, 2000) << app_err();
  auto r = reports();
  ASSERT_FALSE(r.count("failed")) << r["failed"].dump();
  const json once = {"1", "2", "3", "4", "5"};
  json twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  twice.push_back("end");
  const json answered = json::array({"heard", "heard", "heard", "heard", "heard"});
  EXPECT_EQ(r["main"]["together"], answered);
  EXPECT_EQ(r["main"]["apart"], answered);
  for (const auto& page : pages) EXPECT_EQ(r[page]["heard"], twice) << page;
  close_and_expect_status_0(*app, *w);
}

// The main window goes while a large event is still on its way to it and to
// the web views added to it: the page destroys it in the task that emitted.
// What waited for those web views is dropped, and the program ends cleanly.
TEST_F(PageCalls, TheProgramEndsCleanlyWhileEventsAreOnTheirWay) {
  const std::map<std::string, std::string> values = {{"site", site()}};
  write_page("index.html", fill(R"(<!doctype html><script>
const invoke = window.__velloran.invoke;
)" + std::string(k_listening_views_script) +
                                    R"(
(async function () {
  await window.__velloran.listen('big', () => {});
  await addListeningViews('big', 3);
  await fetch('/report', { method: 'POST', body: JSON.stringify({ page: 'ready' }) });
  // Handled in one turn: the event's first piece leaves, the rest wait.
  invoke('plugin:event|emit', { event: 'big', payload: 'x'.repeat(15000000) }).catch(() => {});
  invoke('plugin:window|destroy', { label: 'main' }).catch(() => {});
})().catch(function (e) {
  fetch('/report', { method: 'POST', body: JSON.stringify({ page: 'failed', error: String(e) }) });
});
</script>)",
                                values));
  write_page("listener.html", R"(<!doctype html><script>
(async function () {
  await window.__velloran.listen('big', () => {});
  await window.__velloran.invoke('plugin:event|emit', { event: 'ready', payload: location.search });
})();
</script>)");
  auto app = start_app(app_env());
  auto w = main_window(*app);
  ASSERT_TRUE(w) << app_err();
  ASSERT_TRUE(report("ready", 120s)) << json(reports()).dump() << app_err();
  const auto status = app->wait(120s);
  ASSERT_TRUE(status.has_value()) << "still running after the main window went" << app_err();
  EXPECT_EQ(*status, 0) << app_err();
}

// A page-made window sends a large call and a small one, then goes while
// the large one is being read: destroyed by the site's page, or left for
// another page, at a spread of moments after it sent them, so that some fall
// within the read whatever the machine's speed. Nothing waits for it or
// breaks: the site's page goes on calling, its own large emit comes whole
// after them, and the program ends cleanly.
TEST_F(PageCalls, AViewGoneWhileItsLargeCallIsReadLeavesNothingHanging) {
  const std::map<std::string, std::string> values = {{"site", site()}};
  write_page("index.html", fill(R"(<!doctype html><script>
const invoke = window.__velloran.invoke;
const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
const channel = new BroadcastChannel('large');
const said = [];
channel.onmessage = ({ data }) => said.push(data);
const hear = async (what) => { while (!said.includes(what)) await new Promise((r) => setTimeout(r, 10)); };
const length = 15000000;
const heard = [];
(async function () {
  await window.__velloran.listen('large', (e) =>
      heard.push((e.payload.length === length && e.payload === e.payload[0].repeat(length) ? 'whole ' : 'torn ') + e.payload[0]));
  const out = { page: 'gone', rounds: [] };
  const leaving = [['destroy', 0], ['destroy', 150], ['destroy', 400],
                   ['navigate', 0], ['navigate', 150], ['navigate', 400]];
  for (const [i, [leave, after]] of leaving.entries()) {
    const label = 'w' + i;
    const round = { made: await settle(invoke('plugin:window|create', { options: { label,
        url: '{{site}}/large.html?label=' + label + '&leave=' + leave + '&after=' + after,
        width: 200, height: 100 } })) };
    await hear(label + ' sent');
    if (leave === 'destroy') {
      await new Promise((r) => setTimeout(r, after));
    } else {
      await hear(label + ' arrived');
    }
    round.destroyed = await settle(invoke('plugin:window|destroy', { label }));
    round.next = await settle(invoke('get_env_var', { name: 'VELLORAN_E2E_VALUE' }));
    out.rounds.push(round);
  }
  // The reader is free for the site's own large call.
  out.large = await settle(invoke('plugin:event|emit', { event: 'large', payload: 'y'.repeat(length) }));
  out.after = await settle(invoke('get_env_var', { name: 'VELLORAN_E2E_VALUE' }));
  while (!heard.some((h) => h.endsWith('y'))) await new Promise((r) => setTimeout(r, 20));
  out.heard = heard;
  await fetch('/report', { method: 'POST', body: JSON.stringify(out) });
})().catch(function (e) {
  fetch('/report', { method: 'POST', body: JSON.stringify({ page: 'failed', error: String(e) }) });
});
</script>)",
                                values));
  write_page("large.html", R"(<!doctype html><script>
const params = new URLSearchParams(location.search);
const label = params.get('label');
const channel = new BroadcastChannel('large');
window.__velloran.invoke('plugin:event|emit', { event: 'large', payload: 'x'.repeat(15000000) }).catch(() => {});
window.__velloran.invoke('get_env_var', { name: 'VELLORAN_E2E_VALUE' }).catch(() => {});
channel.postMessage(label + ' sent');
if (params.get('leave') === 'navigate')
  setTimeout(() => { location.href = '/arrived.html?label=' + label; }, Number(params.get('after')));
</script>)");
  write_page("arrived.html", R"(<!doctype html><script>
const label = new URLSearchParams(location.search).get('label');
window.__velloran.invoke('get_env_var', { name: 'VELLORAN_E2E_VALUE' }).catch(() => {}).then(() =>
    new BroadcastChannel('large').postMessage(label + ' arrived'));
</script>)");
  auto app = start_app(app_env());
  auto w = main_window(*app);
  ASSERT_TRUE(w) << app_err();
  const auto r = report("gone", 300s);
  ASSERT_TRUE(r) << json(reports()).dump().substr(0, 2000) << app_err();
  const json ok = {{"ok", nullptr}};
  const json env = {{"ok", "value from env"}};
  ASSERT_EQ((*r)["rounds"].size(), 6u) << r->dump().substr(0, 2000);
  for (const auto& round : (*r)["rounds"]) {
    EXPECT_EQ(round["made"], ok);
    EXPECT_EQ(round["destroyed"], ok);
    EXPECT_EQ(round["next"], env);
  }
  EXPECT_EQ((*r)["large"], ok);
  EXPECT_EQ((*r)["after"], env);
  // The site's own emit, whole; the windows' calls run nothing (a page-made
  // window has no access).
  EXPECT_EQ((*r)["heard"], json::array({"whole y"}));
  close_and_expect_status_0(*app, *w);
}

// A pids control group of the test's own: what it holds may start no
// process or thread past `pids.max`. Only where the test may make one.
class TaskGroup {
 public:
  static std::unique_ptr<TaskGroup> make() {
    for (const fs::path root : {"/sys/fs/cgroup/pids", "/sys/fs/cgroup"}) {
      const fs::path group = root / ("velloran-test-" + std::to_string(getpid()));
      std::error_code ec;
      if (!fs::exists(root / "cgroup.procs") || !fs::create_directory(group, ec)) continue;
      if (fs::exists(group / "pids.max"))
        return std::unique_ptr<TaskGroup>(new TaskGroup(root, group));
      fs::remove(group, ec);
    }
    return nullptr;
  }
  ~TaskGroup() {
    // What is still inside goes back, so the group can go.
    for (const std::string& pid : split_lines(read_file(m_group / "cgroup.procs")))
      write("cgroup.procs", pid, m_root);
    std::error_code ec;
    fs::remove(m_group, ec);
  }
  // Moves `pid`, with all its threads, in and lets it start nothing more.
  void hold(pid_t pid) {
    write("cgroup.procs", std::to_string(pid), m_group);
    write("pids.max", read_file(m_group / "pids.current"), m_group);
  }
  void release() { write("pids.max", "max", m_group); }

 private:
  TaskGroup(fs::path root, fs::path group) : m_root(std::move(root)), m_group(std::move(group)) {}
  static void write(const std::string& file, const std::string& value, const fs::path& in) {
    std::ofstream(in / file) << value;
  }
  static std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) lines.push_back(line);
    return lines;
  }
  fs::path m_root;
  fs::path m_group;
};

// While the system refuses the program every new process and thread, each
// command call from the site is answered: a command or an opener that cannot
// start with the system's text, the rest as usual; once it may start them
// again, commands run.
TEST_F(PageCalls, CallsSettleWhileTheSystemRefusesNewProcesses) {
  auto tasks = TaskGroup::make();
  if (!tasks) GTEST_SKIP() << "needs a pids control group of its own";
  write_page("payload.txt", "downloaded bytes\n");
  write_page("index.html", fill(R"(<!doctype html><script>
const invoke = window.__velloran.invoke;
const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
const post = (body) => fetch('/report', { method: 'POST', body: JSON.stringify(body) });
const until = async (name) => {
  while ((await fetch('/exists?' + name, { cache: 'no-store' })).status !== 200)
    await new Promise((r) => setTimeout(r, 20));
};
(async function () {
  await post({ page: 'ready' });
  await until('held');
  const out = { page: 'held', run_command: {} };
  const calls = [];
  for (let i = 0; i < 20; ++i) calls.push(settle(invoke('run_command', { command: 'echo hi' })));
  for (const r of await Promise.all(calls)) {
    const key = 'ok' in r ? 'ok ' + JSON.stringify(r.ok) : 'err ' + r.err;
    out.run_command[key] = (out.run_command[key] || 0) + 1;
  }
  out.open_url = await settle(invoke('open_url', { url: 'https://example.invalid/held' }));
  out.download = await settle(invoke('download_file', { url: location.origin + '/payload.txt',
                                                        savePath: '{{dir}}/held.dl', fileId: 'h' }));
  out.env = await settle(invoke('get_env_var', { name: 'VELLORAN_E2E_VALUE' }));
  await post(out);
  await until('released');
  await post({ page: 'released', run_command: await settle(invoke('run_command', { command: 'echo back' })) });
})();
</script>)",
                                {{"dir", dir.string()}}));
  auto app = start_app(app_env());
  auto w = main_window(*app);
  ASSERT_TRUE(w) << app_err();
  ASSERT_TRUE(report("ready")) << app_err();
  tasks->hold(app->pid());
  write_page("held", "");
  const auto held = report("held", 120s);
  ASSERT_TRUE(held) << app_err();
  const std::string refused = "Resource temporarily unavailable (os error 11)";
  EXPECT_EQ((*held)["run_command"], json({{"err " + refused, 20}}));
  EXPECT_EQ((*held)["open_url"], json({{"err", refused}}));
  const json& download = (*held)["download"];
  EXPECT_TRUE(download == json({{"ok", nullptr}}) ||
              (download.contains("err") && download["err"].is_string() &&
               !download["err"].get<std::string>().empty()))
      << download.dump();
  EXPECT_EQ((*held)["env"], json({{"ok", "value from env"}}));

  tasks->release();
  write_page("released", "");
  const auto released = report("released", 120s);
  ASSERT_TRUE(released) << app_err();
  EXPECT_EQ((*released)["run_command"], json({{"ok", "back\n"}}));
  close_and_expect_status_0(*app, *w);
}

// A foreign page floods run_command while the view moves on: first to a
// missing page of our own content, then to a slow page of the site. Neither
// navigation may lend it the next page's rights. The site page floods too
// while it leaves for the foreign page: its calls may run or be refused,
// never count as the foreign page's. Each round is a launch of its own, as a
// missing page can leave the window on its error page.
TEST_F(PageCalls, ANavigatingPageNeverBorrowsTheNextPagesRights) {
  const int rounds = 20;
  const int foreign_port = start_server();
  ASSERT_NE(foreign_port, 0);
  const fs::path foreign_out = dir / "foreign-ran";
  const fs::path site_out = dir / "site-ran";
  const std::map<std::string, std::string> values = {
      {"foreign_out", foreign_out.string()},
      {"site_out", site_out.string()},
      {"site", site()},
      {"foreign", "https://127.0.0.1:" + std::to_string(foreign_port)},
  };
  write_page("index.html", fill(R"(<!doctype html><script>
for (let i = 0; i < 5; i++)
  window.__velloran.invoke('run_command', { command: 'echo site >> {{site_out}}' }).catch(function () {});
location.href = '{{foreign}}/race.html';
</script>)",
                                values));
  write_page("race.html", fill(R"(<!doctype html><script>
function burst() {
  for (let i = 0; i < 20; i++)
    window.__velloran.invoke('run_command', { command: 'echo foreign >> {{foreign_out}}' }).catch(function () {});
}
burst();
setInterval(burst, 0);
addEventListener('pagehide', function () { navigator.sendBeacon('/left'); });
setTimeout(function () { location.href = 'velloran://localhost/no-such-file'; }, 5);
setTimeout(function () { location.href = '{{site}}/arrived.html?delay=300'; }, 40);
</script>)",
                               values));
  write_page("arrived.html", "<!doctype html><p>arrived</p>");

  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto app = start_app(app_env(), round);
    auto w = main_window(*app);
    ASSERT_TRUE(w) << app_err(round);
    ASSERT_TRUE(eventually([&] { return requests_to("/race.html") == round + 1; }, 60s))
        << read_file(site_log()) << app_err(round);
    // The round is over when the race page is gone, for the slow page or for
    // the error page.
    ASSERT_TRUE(eventually([&] { return requests_to("/left") == round + 1; }, 60s))
        << read_file(site_log()) << app_err(round);
    close_and_expect_status_0(*app, *w, round);
  }
  EXPECT_EQ(read_file(foreign_out), "") << "a foreign page ran commands";
}

// The site makes calls that take a while and leaves for another of its
// pages; back from the back/forward cache, every call has its one answer:
// those that finished while it was away and those that finish after.
TEST_F(PageCalls, CallsInFlightAcrossBackAndForwardAreAnsweredOnce) {
  const int calls = 60;
  const fs::path runs = dir / "runs";
  const std::map<std::string, std::string> values = {{"runs", runs.string()},
                                                     {"calls", std::to_string(calls)}};
  write_page("index.html", fill(R"(<!doctype html><script>
if (!sessionStorage.getItem('started')) {
  sessionStorage.setItem('started', '1');
  const pending = [];
  for (let i = 0; i < {{calls}}; i++) {
    // Half finish while the page is away, half after it is back.
    const wait = i % 2 ? '0.5' : '3';
    pending.push(window.__velloran.invoke('run_command', {
      command: 'sleep ' + wait + '; echo ' + i + ' >> {{runs}}; printf ' + i,
    }).then(function (v) { return { ok: v }; }, function (e) { return { err: e }; }));
  }
  window.addEventListener('pageshow', async function (e) {
    if (!e.persisted) return;
    const results = await Promise.all(pending);
    await fetch('/report', { method: 'POST', body: JSON.stringify({ page: 'restored', results: results }) });
  });
  setTimeout(function () { location.href = '/away.html'; }, 200);
} else {
  fetch('/report', { method: 'POST', body: JSON.stringify({ page: 'reloaded' }) });
}
</script>)",
                                values));
  write_page("away.html", R"(<!doctype html><script>
setTimeout(function () { history.back(); }, 1500);
</script>)");

  auto app = start_app(app_env());
  auto w = main_window(*app);
  ASSERT_TRUE(w) << app_err();
  ASSERT_TRUE(eventually(
      [&] { return reports().count("restored") == 1 || reports().count("reloaded") == 1; }, 90s))
      << read_file(site_log()) << app_err();
  auto r = reports();
  ASSERT_EQ(r.count("restored"), 1u) << "the page was not kept in the back/forward cache";
  const json& results = r["restored"]["results"];
  ASSERT_EQ(results.size(), static_cast<std::size_t>(calls));
  for (int i = 0; i < calls; ++i) EXPECT_EQ(results[i], json({{"ok", std::to_string(i)}})) << i;
  // Each ran once.
  std::map<std::string, int> ran;
  std::istringstream lines(read_file(runs));
  for (std::string l; std::getline(lines, l);) ++ran[l];
  EXPECT_EQ(ran.size(), static_cast<std::size_t>(calls));
  for (const auto& [n, times] : ran) EXPECT_EQ(times, 1) << n;
  close_and_expect_status_0(*app, *w);
}

// A web view the site adds to its main window calls like the main window's
// own; one added to another window is refused, whatever it shows.
TEST_F(PageCalls, AWebViewAddedToMainCallsAsMain) {
  const std::map<std::string, std::string> values = {{"site", site()}};
  write_page("index.html", fill(R"(<!doctype html><script>
(async function () {
  const out = { page: 'site' };
  const add = function (windowLabel, label) {
    return window.__velloran.invoke('plugin:webview|create_webview', {
      windowLabel: windowLabel,
      options: { label: label, url: '{{site}}/child.html?label=' + label, x: 0, y: 0, width: 200, height: 100 },
    }).then(function (v) { return { ok: v }; }, function (e) { return { err: e }; });
  };
  out.child = await add('main', 'child');
  out.second = await window.__velloran.invoke('plugin:webview|create_webview_window', {
    options: { label: 'second', title: 'Second', url: '{{site}}/quiet.html', width: 300, height: 200 },
  }).then(function (v) { return { ok: v }; }, function (e) { return { err: e }; });
  out.other = await add('second', 'other');
  await fetch('/report', { method: 'POST', body: JSON.stringify(out) });
})();
</script>)",
                                values));
  write_page("quiet.html", "<!doctype html><title>Second</title>");
  write_page("child.html", R"(<!doctype html><script>
(async function () {
  const out = { page: new URLSearchParams(location.search).get('label') };
  for (const [key, args] of [['plugin:window|title', {}], ['plugin:webview|webview_size', {}],
                             ['get_env_var', { name: 'VELLORAN_E2E_VALUE' }]]) {
    try { out[key] = { ok: await window.__velloran.invoke(key, args) }; }
    catch (e) { out[key] = { err: e }; }
  }
  await fetch('/report', { method: 'POST', body: JSON.stringify(out) });
})();
</script>)");

  auto app = start_app(app_env());
  auto w = main_window(*app);
  ASSERT_TRUE(w) << app_err();
  ASSERT_TRUE(eventually(
      [&] {
        auto r = reports();
        return r.count("site") && r.count("child") && r.count("other");
      },
      60s))
      << read_file(site_log()) << app_err();
  auto r = reports();
  EXPECT_EQ(r["site"]["child"], json({{"ok", nullptr}}));
  EXPECT_EQ(r["site"]["second"], json({{"ok", nullptr}}));
  EXPECT_EQ(r["site"]["other"], json({{"ok", nullptr}}));
  // The main window's title, and the child's own size.
  EXPECT_EQ(r["child"]["plugin:window|title"], json({{"ok", "Velloran"}}));
  EXPECT_TRUE(r["child"]["plugin:webview|webview_size"].contains("ok")) << r["child"].dump();
  EXPECT_EQ(r["child"]["get_env_var"], json({{"ok", "value from env"}}));
  for (const std::string key :
       {"plugin:window|title", "plugin:webview|webview_size", "get_env_var"})
    EXPECT_EQ(r["other"][key], json({{"err", "Command " + key + " not allowed by ACL"}})) << key;
  // The program ends with its last window.
  const auto second = m_display.windows_of(app->pid(), "Second");
  ASSERT_EQ(second.size(), 1u);
  m_display.request_close(second.front());
  EXPECT_TRUE(eventually([&] { return m_display.windows_of(app->pid(), "Second").empty(); }, 60s));
  close_and_expect_status_0(*app, *w);
}

// A download's progress through the real program: events in order, each
// with the download's own label and total, the last one with the whole size,
// whether it reaches the page before or after the answer.
TEST_F(PageCalls, DownloadProgressReachesThePageEndingWithTheWholeSize) {
  const fs::path target = dir / "progress.bin";
  const std::uint64_t size = 64 * 65536;
  const std::map<std::string, std::string> values = {
      {"site", site()}, {"target", target.string()}, {"size", std::to_string(size)}};
  write_page("index.html", fill(R"(<!doctype html><script>
(async function () {
  const out = { page: 'progress', events: [] };
  let whole;
  const last = new Promise(function (resolve) { whole = resolve; });
  await window.__velloran.listen('download_progress', function (e) {
    out.events.push(e.payload);
    if (e.payload.downloaded === {{size}}) whole();
  });
  try {
    out.answer = { ok: await window.__velloran.invoke('download_file', {
      url: '{{site}}/stream?chunks=64&every=0', savePath: '{{target}}', fileId: 'p' }) };
    await Promise.race([last, new Promise(function (r) { setTimeout(r, 60000); })]);
  } catch (e) {
    out.answer = { err: e };
  }
  await fetch('/report', { method: 'POST', body: JSON.stringify(out) });
})();
</script>)",
                                values));
  auto app = start_app(app_env());
  auto w = main_window(*app);
  ASSERT_TRUE(w) << app_err();
  const auto r = report("progress", 120s);
  ASSERT_TRUE(r) << read_file(site_log()) << app_err();
  EXPECT_EQ((*r)["answer"], json({{"ok", nullptr}}));
  EXPECT_EQ(fs::file_size(target), size);
  const json& events = (*r)["events"];
  ASSERT_FALSE(events.empty());
  std::uint64_t before = 0;
  for (const auto& e : events) {
    EXPECT_EQ(e["fileId"], "p");
    EXPECT_EQ(e["total"], size);
    EXPECT_GT(e["downloaded"].get<std::uint64_t>(), before) << events.dump();
    before = e["downloaded"].get<std::uint64_t>();
  }
  EXPECT_EQ(before, size);
  close_and_expect_status_0(*app, *w);
}

}  // namespace
