#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bridge/bridge.hpp"
#include "bridge/envelope.hpp"
#include "bridge/events.hpp"
#include "context/command_access_table.hpp"
#include "lib/dispatch.hpp"
#include "support/temp_home.hpp"
#include "web_harness.hpp"

namespace fs = std::filesystem;
using bridge_testing::WebHarness;

namespace {

std::string site_url(const std::string& path = "/") {
  return velloran::configured_site_origin().serialize() + path;
}

const char* k_page = "<!doctype html><html><body><p>site</p></body></html>";

// Serves one fixed body over HTTP on loopback, to any number of requests.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::string body) : m_body(std::move(body)) {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(m_fd, 16);
    socklen_t len = sizeof addr;
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    m_thread = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    shutdown(m_fd, SHUT_RDWR);
    close(m_fd);
    m_thread.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
  }

 private:
  void serve() {
    for (;;) {
      const int c = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      const std::string response =
          "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
          "Content-Length: " +
          std::to_string(m_body.size()) + "\r\nConnection: close\r\n\r\n" + m_body;
      std::size_t sent = 0;
      while (sent < response.size()) {
        const ssize_t n = write(c, response.data() + sent, response.size() - sent);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      close(c);
    }
  }
  std::string m_body;
  int m_fd = -1;
  std::uint16_t m_port = 0;
  std::thread m_thread;
};

class Bridge : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A fake desktop opener, so open_url runs a real program we can watch.
    s_bin = new testing_support::TempDir;
    const auto opener = s_bin->path() / "xdg-open";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.opened\"\n";
    fs::permissions(opener, fs::perms::owner_all);
    const std::string path = s_bin->path().string() + ":/usr/bin:/bin";
    setenv("PATH", path.c_str(), 1);
    setenv("VELLORAN_T_BRIDGE", "bridge value", 1);
    s_web = new WebHarness("main");
  }
  static void TearDownTestSuite() {
    delete s_web;
    delete s_bin;
  }
  void SetUp() override { ASSERT_TRUE(web().load_html(k_page, site_url("/app/index.html"))); }

  static WebHarness& web() { return *s_web; }
  static shell::Result<nlohmann::json> invoke(const std::string& name, const std::string& args) {
    return web().run("return await window.__velloran.invoke(" + nlohmann::json(name).dump() + ", " +
                     args + ");");
  }
  // The rejection text of a call that must fail.
  static std::string rejection(const std::string& name, const std::string& args) {
    auto r = web().run("try { await window.__velloran.invoke(" + nlohmann::json(name).dump() +
                       ", " + args + "); return 'resolved'; } catch (e) { return e; }");
    return r ? r->dump() : "script error: " + r.error().message;
  }

  static inline testing_support::TempDir* s_bin = nullptr;
  static inline WebHarness* s_web = nullptr;
};

TEST_F(Bridge, TheSixCommandsAnswerTheSitePageWithTheirTypes) {
  auto dir = invoke("get_exe_dir", "{}");
  ASSERT_TRUE(dir.ok()) << dir.error().message;
  EXPECT_EQ(*dir, testing_support::test_binary_dir().string());

  auto port = invoke("find_port", "{anything: [1, 2]}");
  ASSERT_TRUE(port.ok()) << port.error().message;
  EXPECT_TRUE(port->is_number_unsigned());

  auto env = invoke("get_env_var", "{name: 'VELLORAN_T_BRIDGE'}");
  ASSERT_TRUE(env.ok()) << env.error().message;
  EXPECT_EQ(*env, "bridge value");

  auto out = invoke("run_command", "{command: 'printf \"%s\" \"$VELLORAN_T_BRIDGE\"'}");
  ASSERT_TRUE(out.ok()) << out.error().message;
  EXPECT_EQ(*out, "bridge value");

  auto opened = invoke("open_url", "{url: 'https://example.org/a?b=c d'}");
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  EXPECT_TRUE(opened->is_null());
  std::ifstream marker(s_bin->path() / "xdg-open.opened");
  std::stringstream seen;
  seen << marker.rdbuf();
  EXPECT_EQ(seen.str(), "https://example.org/a?b=c d");

  const std::string body(100000, 'z');
  LoopbackServer server(body);
  testing_support::TempDir downloads;
  const auto target = downloads.path() / "file.bin";
  auto got = web().run(
      "window.progress = []; await window.__velloran.listen('download_progress', "
      "e => progress.push(e.payload));"
      "return await window.__velloran.invoke('download_file', {url: " +
      nlohmann::json(server.url("/file.bin")).dump() +
      ", savePath: " + nlohmann::json(target.string()).dump() + ", fileId: 'f\"1\\\\'});");
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_TRUE(got->is_null());
  EXPECT_EQ(fs::file_size(target), body.size());
  // Progress events may still be on their way after the answer.
  ASSERT_TRUE(WebHarness::run_until([&] {
    auto last = web().run("return progress.length ? progress[progress.length - 1] : null;");
    return last.ok() && last->is_object() && (*last)["downloaded"] == body.size();
  }));
  auto progress = web().run("return progress;");
  ASSERT_TRUE(progress.ok());
  std::uint64_t previous = 0;
  for (const auto& p : *progress) {
    EXPECT_EQ(p["fileId"], "f\"1\\");
    EXPECT_GE(p["downloaded"].get<std::uint64_t>(), previous);
    previous = p["downloaded"].get<std::uint64_t>();
  }
}

TEST_F(Bridge, RefusalsAndArgumentErrorsReachThePageAsTexts) {
  const std::pair<std::string, std::string> cases[] = {
      {"nope", R"("Command nope not found")"},
      {"Open_url", R"("Command Open_url not found")"},
      {"find_port ", R"("Command find_port  not found")"},
      {"", R"("Command  not found")"},
      // Reaches the window group; the harness's window is none of the shell's.
      {"plugin:window|set_focus", R"("the calling window is gone")"},
      {"plugin:nothing|here", R"("Command plugin:nothing|here not allowed by ACL")"},
      {"plugin:find_port", R"("Command plugin:find_port not allowed by ACL")"},
  };
  for (const auto& [name, text] : cases) EXPECT_EQ(rejection(name, "{}"), text) << name;

  EXPECT_EQ(
      rejection("get_env_var", "{name: 5}"),
      R"("invalid args `name` for command `get_env_var`: invalid type: integer `5`, expected a string")");
  EXPECT_EQ(
      rejection("get_env_var", "{name: 1.5}"),
      R"("invalid args `name` for command `get_env_var`: invalid type: floating point `1.5`, expected a string")");
  EXPECT_EQ(
      rejection("get_env_var", "new Uint8Array([72, 79])"),
      R"("invalid args `name` for command `get_env_var`: command get_env_var expected a value for key name but the IPC call used a bytes payload")");
  EXPECT_EQ(
      rejection("download_file", "{}"),
      R"("invalid args `url` for command `download_file`: command download_file missing required key url")");
  // A byte payload is no argument for commands that take none.
  auto port = invoke("find_port", "new Uint8Array([1, 2, 3]).buffer");
  ASSERT_TRUE(port.ok());
  EXPECT_TRUE(port->is_number());
}

// Each bound of a call: just under, the call reaches its command; just over
// and far over, it is refused with the bound's text, and the next call is
// answered (how soon: bench/bridge, BM_CallAfterARefusal).
TEST_F(Bridge, CallsPastTheBoundsAreRefusedAndTheNextCallIsAnswered) {
  using shell::k_max_argument_depth;
  using shell::k_max_argument_values;
  using shell::k_max_call_bytes;
  const std::string head = R"({"name":")";
  const std::size_t name_fits = k_max_call_bytes - head.size() - std::string(R"("})").size();
  const nlohmann::json too_large = shell::gtk::call_too_large_text();
  const nlohmann::json too_deep = shell::gtk::call_too_deep_text();
  const nlohmann::json too_many = shell::gtk::call_too_many_values_text();
  const nlohmann::json not_found = "environment variable not found";
  const auto n = [](std::size_t v) { return std::to_string(v); };
  // The arguments {v: ...} are one level and two values around `v`.
  const std::pair<std::string, nlohmann::json> cases[] = {
      {"'find_port', {v: deep(" + n(k_max_argument_depth - 1) + ")}", "number"},
      {"'find_port', {v: deep(" + n(k_max_argument_depth) + ")}", too_deep},
      {"'find_port', {v: deep(10000)}", too_deep},
      {"'find_port', {v: new Array(" + n(k_max_argument_values - 2) + ").fill(0)}", "number"},
      {"'find_port', {v: new Array(" + n(k_max_argument_values - 1) + ").fill(0)}", too_many},
      {"'find_port', {v: new Array(5000000).fill(0)}", too_many},
      {"'get_env_var', {name: 'x'.repeat(" + n(name_fits) + ")}", not_found},
      {"'get_env_var', {name: 'x'.repeat(" + n(name_fits + 1) + ")}", too_large},
      {"'get_env_var', {name: 'x'.repeat(100000000)}", too_large},
      // Within the bound in UTF-16 units, past it in UTF-8 bytes.
      {"'get_env_var', {name: '\u20ac'.repeat(" + n(k_max_call_bytes / 2) + ")}", too_large},
      // Several large calls of one task, together past the bound.
      {"'get_env_var', {name: 'x'.repeat(" + n(name_fits / 2) +
           ")}), "
           "invoke('get_env_var', {name: 'y'.repeat(" +
           n(name_fits / 2) + ")}",
       not_found},
  };
  for (const auto& [call, expected] : cases) {
    SCOPED_TRACE(call.substr(0, 80));
    auto r = web().run(
        "function deep(n) { let v = 0; for (let i = 0; i < n; i++) v = [v]; return v; }"
        "const invoke = window.__velloran.invoke;"
        "let got;"
        "try { const v = await Promise.all([invoke(" +
        call +
        ")]);"
        "  got = typeof v[0] === 'number' ? 'number' : v[0]; }"
        "catch (e) { got = e; }"
        "const next = await invoke('get_env_var', {name: 'VELLORAN_T_BRIDGE'});"
        "return [got, next];");
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ((*r)[0], expected);
    EXPECT_EQ((*r)[1], "bridge value");
  }
}

// The event group copies an event's payload and writes it out, each once a
// level: a payload at the bound reaches the listener, and one far past it,
// in text the page's JSON writer would never make (a hostile page rewrites
// what the bridge sends), is refused before it is built.
TEST_F(Bridge, ADeepPayloadIsRefusedBeforeAnythingCopiesOrWritesIt) {
  auto r = web().run(R"JS(
    const invoke = window.__velloran.invoke;
    function raw(text) {
      const mark = 'swap-this-envelope';
      const join = Array.prototype.join;
      Array.prototype.join = function (sep) {
        const lines = join.call(this, sep);
        const at = lines.indexOf(mark);
        if (at < 0) return lines;
        Array.prototype.join = join;
        return lines.slice(0, lines.indexOf(':') + 1) + text;
      };
      return invoke('get_env_var', { name: mark });
    }
    let depth = 0;
    const heard = new Promise(function (resolve) {
      window.__velloran.listen('deep', function (e) {
        for (let v = e.payload; Array.isArray(v); v = v[0]) depth++;
        resolve();
      });
    });
    let v = 0;
    for (let i = 0; i < 510; i++) v = [v];
    await invoke('plugin:event|emit', { event: 'deep', payload: v });
    await heard;
    let refused;
    try {
      await raw('{"c":"plugin:event|emit","a":{"event":"deep","payload":' +
                '['.repeat(1000000) + ']'.repeat(1000000) + '}}');
      refused = 'resolved';
    } catch (e) {
      refused = e;
    }
    return [depth, refused];
  )JS");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(*r, nlohmann::json({510, shell::gtk::call_too_deep_text()}));
}

// The bridge's world refuses a call past the bound without sending it, and
// sends the calls of one task in as many messages as keep each within it.
TEST_F(Bridge, TheWorldKeepsEachMessageWithinTheBound) {
  using shell::k_max_call_bytes;
  // Watch what the world posts, from inside the world.
  auto watched = web().run(
      "const handler = window.webkit.messageHandlers.velloran;"
      "const post = handler.postMessage;"
      "window.posted = [];"
      "handler.postMessage = function (text) { posted.push(text.length); "
      "  return post.call(handler, text); };"
      "return true;",
      shell::gtk::bridge_world_name);
  ASSERT_TRUE(watched.ok()) << watched.error().message;
  const std::string part = std::to_string(k_max_call_bytes / 10 * 6);
  auto r = web().run(
      "const invoke = window.__velloran.invoke;"
      "const settle = p => p.then(v => v, e => e);"
      "return await Promise.all([settle(invoke('get_env_var', {name: 'x'.repeat(100000000)})),"
      "  settle(invoke('get_env_var', {name: 'a'.repeat(" +
      part +
      ")})),"
      "  settle(invoke('get_env_var', {name: 'b'.repeat(" +
      part +
      ")})),"
      "  settle(invoke('get_env_var', {name: 'c'.repeat(" +
      part +
      ")})),"
      "  settle(invoke('get_env_var', {name: 'VELLORAN_T_BRIDGE'}))]);");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(*r, nlohmann::json({shell::gtk::call_too_large_text(), "environment variable not found",
                                "environment variable not found", "environment variable not found",
                                "bridge value"}));
  auto posted = web().run("return posted;", shell::gtk::bridge_world_name);
  ASSERT_TRUE(posted.ok()) << posted.error().message;
  // Three messages for the four calls sent (no two of the large ones fit
  // together), the 100 MB one in none; each within the bound but for its
  // header (key, token and address).
  ASSERT_EQ(posted->size(), 3u) << posted->dump();
  for (const auto& size : *posted) EXPECT_LT(size.get<std::size_t>(), k_max_call_bytes + 200);
}

// Text the page sends holding a lone surrogate reads as U+FFFD, like every
// other text the bridge receives: escaped, as the page's JSON writer writes
// it, or bare, in text a hostile page puts in its place; a call after it in
// the same message is read whole.
TEST_F(Bridge, ALoneSurrogateInAnArgumentReadsAsTheReplacementCharacter) {
  auto out = invoke("run_command", R"({command: "printf '%s|%s' '\ud800' '\udc00\ud83d\ude00'"})");
  ASSERT_TRUE(out.ok()) << out.error().message;
  EXPECT_EQ(*out, "\xEF\xBF\xBD|\xEF\xBF\xBD\xF0\x9F\x98\x80");

  auto bare = web().run(R"JS(
    const invoke = window.__velloran.invoke;
    const join = Array.prototype.join;
    Array.prototype.join = function (sep) {
      Array.prototype.join = join;
      const lines = join.call(this, sep);
      return lines.slice(0, lines.indexOf(':') + 1) +
          '{"c":"run_command","a":{"command":"printf %s \ud800x"}}' +
          lines.slice(lines.indexOf('\n'));
    };
    return await Promise.all([invoke('get_env_var', {name: 'swapped'}),
                              invoke('get_env_var', {name: 'VELLORAN_T_BRIDGE'})]);
  )JS");
  ASSERT_TRUE(bare.ok()) << bare.error().message;
  EXPECT_EQ(*bare, nlohmann::json({"\xEF\xBF\xBDx", "bridge value"}));
}

TEST_F(Bridge, AForeignPageInTheMainWindowRunsNoCommand) {
  ASSERT_TRUE(web().load_html(k_page, "https://foreign.example.net/"));
  EXPECT_EQ(rejection("get_env_var", "{name: 'HOME'}"),
            R"("Command get_env_var not allowed by ACL")");
  // The table's wildcard admits any https page; the shell serves the site's.
  EXPECT_EQ(rejection("plugin:event|listen", "{event: 'x', handler: 1}"),
            R"("Command plugin:event|listen not allowed by ACL")");
  ASSERT_TRUE(web().load_html(k_page, site_url("/app/index.html")));
  auto id = web().run("return await window.__velloran.listen('x', () => {});");
  ASSERT_TRUE(id.ok()) << id.error().message;
  EXPECT_TRUE(id->is_number());
}

// Pages with an opaque origin are nobody's: not our own content, not the site.
TEST_F(Bridge, OpaqueOriginPagesRunNoCommand) {
  for (const char* url : {"about:blank", "data:text/html,<p>data</p>"}) {
    SCOPED_TRACE(url);
    if (std::string_view(url) == "about:blank") {
      ASSERT_TRUE(web().load_html(k_page, url));
    } else {
      ASSERT_TRUE(web().load_url(url));
    }
    auto href = web().run("return location.href;");
    ASSERT_TRUE(href.ok()) << href.error().message;
    EXPECT_EQ(*href, url);
    EXPECT_EQ(rejection("find_port", "{}"), R"("Command find_port not allowed by ACL")");
    EXPECT_EQ(rejection("plugin:event|listen", "{event: 'x', handler: 1}"),
              R"("Command plugin:event|listen not allowed by ACL")");
  }
}

TEST_F(Bridge, OwnContentRunsCommands) {
  ASSERT_TRUE(web().load_url(std::string(shell::content_scheme) + "://localhost/index.html"));
  auto port = invoke("find_port", "{}");
  ASSERT_TRUE(port.ok()) << port.error().message;
  EXPECT_TRUE(port->is_number());
}

// A command's child is watched apart from the main loop: calls made while it
// runs are answered at once.
TEST_F(Bridge, CallsAreAnsweredWhileACommandsChildRuns) {
  testing_support::TempDir dir;
  const auto gate = dir.path() / "open";
  // The child waits for the gate, 8 s at most, so a loop that waits for it
  // comes back in the end.
  const std::string line = "i=0; while [ ! -e '" + gate.string() +
                           "' ] && [ $i -lt 400 ]; do sleep 0.02; i=$((i+1)); done; echo done";
  ASSERT_TRUE(web()
                  .run("window.slow = 'running';"
                       "window.__velloran.invoke('run_command', {command: " +
                       nlohmann::json(line).dump() + "}).then((v) => { slow = v; }); return 0;")
                  .ok());
  ASSERT_TRUE(invoke("find_port", "{}").ok());
  EXPECT_EQ(web().run("return slow;").value(), "running");
  std::ofstream(gate).put('\n');
  EXPECT_TRUE(WebHarness::run_until([] {
    auto slow = web().run("return slow;");
    return slow.ok() && *slow == "done\n";
  }));
}

std::string percent_encoded(const std::string& text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 0xF];
    }
  }
  return out;
}

// A failed load of our own content shows an error page under the failing
// address: the path it names stays text, and the page runs no command.
TEST_F(Bridge, AnErrorPageOfOwnContentRunsNoScriptFromItsAddress) {
  const std::string markup = "<img src=x onerror=\"window.__injected=1\">";
  const std::string url =
      std::string(shell::content_scheme) + "://localhost/missing" + percent_encoded(markup);
  webkit_web_view_load_uri(web().view(), url.c_str());
  nlohmann::json page;
  ASSERT_TRUE(WebHarness::run_until([&] {
    auto r = web().run(
        "return [document.body ? document.body.textContent : '', "
        "!!document.querySelector('img'), window.__injected === 1];");
    if (!r) return false;
    page = *r;
    return page[0].get<std::string>().find("no built-in file") != std::string::npos;
  })) << page.dump();
  EXPECT_EQ(page[0], "no built-in file /missing" + markup);
  EXPECT_EQ(page[1], false) << "the path became markup";
  EXPECT_EQ(page[2], false) << "the path ran as script";
  EXPECT_EQ(rejection("find_port", "{}"), "\"Command find_port not allowed by ACL\"");
}

TEST_F(Bridge, OnlyTheTopFrameCanCall) {
  const std::string probe =
      "<script>const r = {};"
      "r.own = typeof window.__velloran;"
      "r.handler = typeof (window.webkit && window.webkit.messageHandlers &&"
      " window.webkit.messageHandlers.velloran);"
      "try { r.parent = typeof parent.__velloran; } catch (e) { r.parent = 'blocked'; }"
      "parent.postMessage(JSON.stringify(r), '*');</script>";
  const std::string page =
      "<!doctype html><script>window.reports = [];"
      "addEventListener('message', e => reports.push(JSON.parse(e.data)));</script>"
      "<iframe sandbox='allow-scripts' srcdoc=\"" +
      probe + "\"></iframe><iframe src='data:text/html," + percent_encoded(probe) + "'></iframe>";
  const int before = bridge_testing::g_dispatched.load();
  ASSERT_TRUE(web().load_html(page, site_url("/frames.html")));
  ASSERT_TRUE(WebHarness::run_until([] {
    auto n = web().run("return reports.length;");
    return n.ok() && *n == 2;
  })) << web().run("return JSON.stringify(reports);")->dump();
  auto reports = web().run("return reports;");
  ASSERT_TRUE(reports.ok());
  for (const auto& r : *reports) {
    EXPECT_EQ(r["own"], "undefined") << r.dump();
    EXPECT_EQ(r["handler"], "undefined") << r.dump();
    EXPECT_EQ(r["parent"], "blocked") << r.dump();
  }
  // Neither can the top page reach the handler around the bridge object.
  auto top = web().run(
      "return typeof (window.webkit && window.webkit.messageHandlers &&"
      " window.webkit.messageHandlers.velloran);");
  ASSERT_TRUE(top.ok());
  EXPECT_EQ(*top, "undefined");
  EXPECT_EQ(bridge_testing::g_dispatched.load(), before);
}

TEST_F(Bridge, ACallWithAnotherKeyGoesNowhere) {
  const int before = bridge_testing::g_dispatched.load();
  // Straight to the handler, from inside the bridge's own world.
  auto r = web().run(
      "return await window.webkit.messageHandlers.velloran.postMessage("
      "'0123456789abcdef0123456789abcdef' + JSON.stringify({c: 'find_port', a: {}}));",
      shell::gtk::bridge_world_name);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_TRUE(r->is_null()) << r->dump();  // WebKit's own `undefined`, not an answer of ours
  auto bare = web().run(
      "return await window.webkit.messageHandlers.velloran.postMessage("
      "JSON.stringify({c: 'find_port', a: {}}));",
      shell::gtk::bridge_world_name);
  ASSERT_TRUE(bare.ok());
  EXPECT_TRUE(bare->is_null());
  EXPECT_EQ(bridge_testing::g_dispatched.load(), before);

  // A message the world really sent, again with the key's last byte changed.
  ASSERT_TRUE(web()
                  .run("const h = window.webkit.messageHandlers.velloran;"
                       "const post = h.postMessage;"
                       "h.postMessage = function (text) { window.sent = text;"
                       " return post.call(this, text); };"
                       "return 0;",
                       shell::gtk::bridge_world_name)
                  .ok());
  ASSERT_TRUE(invoke("find_port", "{}").ok());
  const int dispatched = bridge_testing::g_dispatched.load();
  auto forged = web().run(
      "const h = window.webkit.messageHandlers.velloran;"
      "delete h.postMessage;"
      "const last = sent.charAt(31) === '0' ? '1' : '0';"
      "return [typeof sent, await h.postMessage(sent.slice(0, 31) + last + sent.slice(32))];",
      shell::gtk::bridge_world_name);
  ASSERT_TRUE(forged.ok()) << forged.error().message;
  EXPECT_EQ(*forged, nlohmann::json::parse(R"(["string", null])"));
  EXPECT_EQ(bridge_testing::g_dispatched.load(), dispatched);
}

// The view's address is judged with every call, not only the sender's: once
// the view is on its way to another origin, the site's document that is
// still shown runs nothing, though its earlier call ran.
TEST_F(Bridge, ACallWhileTheViewLeavesForAnotherOriginIsRefused) {
  ASSERT_TRUE(invoke("find_port", "{}").ok());
  // A server that takes connections and never answers: the navigation to it
  // stays pending, and the site's document stays in the view.
  const int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(silent, 4), 0);
  socklen_t len = sizeof addr;
  getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string away = "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
  webkit_web_view_load_uri(web().view(), away.c_str());
  ASSERT_TRUE(WebHarness::run_until([&] {
    const char* uri = webkit_web_view_get_uri(web().view());
    return uri != nullptr && away == uri;
  }));
  auto href = web().run("return location.href;");
  ASSERT_TRUE(href.ok());
  EXPECT_EQ(*href, site_url("/app/index.html"));
  EXPECT_EQ(rejection("find_port", "{}"), R"("Command find_port not allowed by ACL")");
  webkit_web_view_stop_loading(web().view());
  close(silent);
}

TEST_F(Bridge, TheBridgeObjectCannotBeReplaced) {
  auto r = web().run(
      "const before = window.__velloran;"
      "try { window.__velloran = {}; } catch (e) {}"
      "try { window.__velloran.invoke = null; } catch (e) {}"
      "return [Object.isFrozen(window.__velloran), window.__velloran === before,"
      " typeof window.__velloran.invoke];");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, nlohmann::json::parse(R"([true, true, "function"])"));
}

TEST_F(Bridge, EventsArriveInOrderForEveryListener) {
  auto ids = web().run(
      "window.got = [];"
      "const a = await __velloran.listen('test-event', e => got.push(['a', e.id, e.payload.n, "
      "e.event]));"
      "const b = await __velloran.listen('test-event', e => got.push(['b', e.id, e.payload.n, "
      "e.event]));"
      "await __velloran.listen('other-event', e => got.push(['o', e.id, e.payload]));"
      "return [a, b];");
  ASSERT_TRUE(ids.ok()) << ids.error().message;
  const auto a = (*ids)[0], b = (*ids)[1];

  auto events = web().app().events;
  ASSERT_TRUE(events);
  constexpr int k_events = 200;
  std::thread worker([&] {
    for (int i = 0; i < k_events; ++i) {
      ASSERT_TRUE(events->emit("test-event", "{\"n\":" + std::to_string(i) + "}").ok());
    }
  });
  worker.join();
  ASSERT_TRUE(WebHarness::run_until([] {
    auto n = web().run("return got.length;");
    return n.ok() && *n == 2 * k_events;
  }));
  auto got = web().run("return got;");
  ASSERT_TRUE(got.ok());
  for (int i = 0; i < k_events; ++i) {
    EXPECT_EQ((*got)[2 * i], nlohmann::json::array({"a", a, i, "test-event"}));
    EXPECT_EQ((*got)[2 * i + 1], nlohmann::json::array({"b", b, i, "test-event"}));
  }

  // A payload that would break out of a naively built script arrives intact.
  const std::string tricky = R"({"s":"</script>\u2028'\")}();//","e":"\u2029"})";
  ASSERT_TRUE(events->emit("other-event", tricky).ok());
  ASSERT_TRUE(WebHarness::run_until([] {
    auto n = web().run("return got.length;");
    return n.ok() && *n == 2 * k_events + 1;
  }));
  auto last = web().run("return got[got.length - 1][2];");
  ASSERT_TRUE(last.ok());
  EXPECT_EQ(*last, nlohmann::json::parse(tricky));

  // A listener removed after the emit, here by an earlier listener of the
  // same event, is not called; one removed before gets nothing either.
  ASSERT_TRUE(web()
                  .run("window.rm = [];"
                       "let second = 0;"
                       "await __velloran.listen('rm-event', () => { rm.push('first');"
                       " __velloran.unlisten('rm-event', second); });"
                       "second = await __velloran.listen('rm-event', () => rm.push('second'));"
                       "await __velloran.unlisten('test-event', " +
                       b.dump() + "); got = []; return 0;")
                  .ok());
  ASSERT_TRUE(events->emit("rm-event", "{}").ok());
  ASSERT_TRUE(events->emit("test-event", "{\"n\":-1}").ok());
  ASSERT_TRUE(WebHarness::run_until([] {
    auto n = web().run("return got.length;");
    return n.ok() && *n == 1;
  }));
  auto after = web().run("return [rm, got];");
  ASSERT_TRUE(after.ok());
  EXPECT_EQ((*after)[0], nlohmann::json::array({"first"}));
  EXPECT_EQ((*after)[1], nlohmann::json::parse("[[\"a\", " + a.dump() + ", -1, \"test-event\"]]"));
}

TEST_F(Bridge, EventNamesAndPayloadsAreChecked) {
  auto events = web().app().events;
  const std::pair<std::string, const char*> bad[] = {
      {"bad name", R"("bad name")"},   {"quote\"back\\slash", R"("quote\"back\\slash")"},
      {"tab\there", R"("tab\there")"}, {"dot.", R"("dot.")"},
      {"esc\x1b", R"("esc\u{1b}")"},   {"it's", R"("it's")"},
      {"bad\xFF", R"("bad\xFF")"},
  };
  for (const auto& [name, shown] : bad) {
    auto r = events->emit(name, "{}");
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(
        r.error().message,
        std::string("only alphanumeric, '-', '/', ':', '_' permitted for event names: ") + shown);
  }
  for (const std::string good : {"", "download_progress", "store://change", "caf\xC3\xA9-\xD9\xA3",
                                 "\xE2\x85\xA0_roman", "x/y:z"}) {
    EXPECT_TRUE(events->emit(good, "{}").ok()) << good;
  }
  EXPECT_FALSE(events->emit("ok", "{\"unterminated\":").ok());
  EXPECT_FALSE(events->emit("ok", "alert(1)").ok());
  EXPECT_EQ(rejection("plugin:event|listen", "{event: 'bad name', handler: 1}"),
            R"("only alphanumeric, '-', '/', ':', '_' permitted for event names: \"bad name\"")");
}

// The native side alone: the listeners of a replaced document are gone once
// the next one commits, before that one says anything.
TEST_F(Bridge, ANewDocumentStartsWithoutListeners) {
  ASSERT_TRUE(web().run("await __velloran.listen('nav-event', () => {}); return 0;").ok());
  auto* events = dynamic_cast<shell::gtk::BridgeEvents*>(web().app().events.get());
  ASSERT_NE(events, nullptr);
  const std::uint64_t view = shell::gtk::bridge_view_id(web().view());
  EXPECT_EQ(events->listener_count(view, "nav-event"), 1u);
  ASSERT_TRUE(web().load_html(k_page, site_url("/next.html")));
  EXPECT_EQ(events->listener_count(view, "nav-event"), 0u);
  const int before = bridge_testing::g_dispatched.load();
  ASSERT_TRUE(events->emit("nav-event", "{}").ok());
  auto has = web().run("return typeof window.__velloran.invoke;");
  ASSERT_TRUE(has.ok());
  EXPECT_EQ(*has, "function");
  EXPECT_EQ(bridge_testing::g_dispatched.load(), before);
}

// A page brought back from the back/forward cache hears its events again:
// the native side forgot its listeners when the next page committed.
TEST_F(Bridge, APageBackFromTheCacheGetsItsListenersBack) {
  auto* events = dynamic_cast<shell::gtk::BridgeEvents*>(web().app().events.get());
  ASSERT_NE(events, nullptr);
  const std::uint64_t view = shell::gtk::bridge_view_id(web().view());
  const std::string own = std::string(shell::content_scheme) + "://localhost/";
  ASSERT_TRUE(web().load_url(own + "cached.html"));
  ASSERT_TRUE(web()
                  .run("window.heard = [];"
                       "await __velloran.listen('bf-event', e => heard.push(e.payload));"
                       "return 0;")
                  .ok());
  ASSERT_TRUE(web().load_url(own + "next.html"));
  ASSERT_EQ(events->listener_count(view, "bf-event"), 0u);
  ASSERT_TRUE(web().go_back());
  // The cached page comes back with its own state.
  auto cached = web().run("return Array.isArray(window.heard);");
  ASSERT_TRUE(cached.ok()) << cached.error().message;
  ASSERT_EQ(*cached, true);
  ASSERT_TRUE(WebHarness::run_until([&] { return events->listener_count(view, "bf-event") == 1; }));
  ASSERT_TRUE(events->emit("bf-event", "3").ok());
  EXPECT_TRUE(WebHarness::run_until([] {
    auto heard = web().run("return heard;");
    return heard.ok() && *heard == nlohmann::json::array({3});
  }));
}

// One emit delivers its payload to each web view that listens, at most
// k_max_event_delivery_bytes in all: at the bound every listener of every
// view receives it whole; one byte over, it is refused before anything is
// sent, and a later event reaches each view with nothing before it.
TEST_F(Bridge, OneEmitDeliversAtMostSoMuch) {
  using shell::k_max_event_delivery_bytes;
  std::vector<std::unique_ptr<WebHarness>> others;
  std::vector<WebHarness*> views{&web()};
  for (int i = 0; i < 3; ++i) {
    others.push_back(std::make_unique<WebHarness>("main", web().app().shared_from_this()));
    ASSERT_TRUE(others.back()->load_html(k_page, site_url("/other.html")));
    views.push_back(others.back().get());
  }
  // Two listeners for each event in every view; each gives what it heard.
  std::vector<nlohmann::json> ids;
  for (auto* view : views) {
    auto r = view->run(
        "window.heard = []; const ids = {};"
        "for (const name of ['cap', 'after']) {"
        "  ids[name] = [];"
        "  for (let i = 0; i < 2; ++i) ids[name].push(await __velloran.listen(name, (e) =>"
        "    heard.push([name, e.id, typeof e.payload === 'string' ? e.payload.length :"
        "                e.payload])));"
        "}"
        "return ids;");
    ASSERT_TRUE(r.ok()) << r.error().message;
    ids.push_back(*r);
  }
  auto events = web().app().events;
  const std::size_t fits = k_max_event_delivery_bytes / views.size();
  const auto string_of = [](std::size_t json_size) {
    return "\"" + std::string(json_size - 2, 'p') + "\"";
  };
  auto over = events->emit("cap", string_of(fits + 1));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().message, shell::gtk::event_too_large_text(fits + 1, views.size()));
  EXPECT_EQ(over.error().message,
            "invalid event: a payload of 16777217 bytes for 4 web views takes more than the "
            "67108864 bytes one emit may deliver");
  ASSERT_TRUE(events->emit("after", "1").ok());
  ASSERT_TRUE(events->emit("cap", string_of(fits)).ok());
  ASSERT_TRUE(events->emit("after", "2").ok());
  for (std::size_t v = 0; v < views.size(); ++v) {
    SCOPED_TRACE(v);
    const auto& cap = ids[v]["cap"];
    const auto& after = ids[v]["after"];
    const nlohmann::json want = {{"after", after[0], 1},    {"after", after[1], 1},
                                 {"cap", cap[0], fits - 2}, {"cap", cap[1], fits - 2},
                                 {"after", after[0], 2},    {"after", after[1], 2}};
    nlohmann::json heard;
    EXPECT_TRUE(WebHarness::run_until([&] {
      auto r = views[v]->run("return heard;");
      if (r.ok()) heard = *r;
      return r.ok() && r->size() >= want.size();
    }));
    EXPECT_EQ(heard, want);
  }
}

// Events wait in one line for their web views, handed a piece at a time.
// Pages' emits waiting there keep at most k_max_waiting_event_bytes: one
// more is refused with its text and reaches nobody. Web views that go while
// their pieces wait take nothing more; the one left hears every event whole
// and in order, and once the line is empty a later event goes through.
TEST_F(Bridge, WaitingEventsStayWithinTheirBudgetAndGoWithTheirViews) {
  using shell::k_max_event_delivery_bytes;
  using shell::k_max_waiting_event_bytes;
  std::vector<std::unique_ptr<WebHarness>> others;
  for (int i = 0; i < 4; ++i) {
    others.push_back(std::make_unique<WebHarness>("main", web().app().shared_from_this()));
    ASSERT_TRUE(others.back()->load_html(k_page, site_url("/other.html")));
    auto r = others.back()->run(
        "window.heard = [];"
        "await __velloran.listen('big', (e) => heard.push(typeof e.payload === 'string' ?"
        "  e.payload.length + ' ' + e.payload[0] + ' ' + /^(.)\\1*$/.test(e.payload) : e.payload));"
        "return 0;");
    ASSERT_TRUE(r.ok()) << r.error().message;
  }
  auto* events = dynamic_cast<shell::gtk::BridgeEvents*>(web().app().events.get());
  ASSERT_NE(events, nullptr);
  // As much as one emit may deliver to the four web views, a letter each.
  const std::size_t each = k_max_event_delivery_bytes / others.size();
  const auto string_of = [&](char letter) { return '"' + std::string(each - 2, letter) + '"'; };
  const std::size_t fit = k_max_waiting_event_bytes / k_max_event_delivery_bytes;
  ASSERT_EQ(fit, 4u);
  for (std::size_t i = 0; i < fit; ++i) {
    ASSERT_TRUE(events->emit_to("big", string_of(static_cast<char>('a' + i)), nullptr).ok()) << i;
  }
  ASSERT_FALSE(events->nothing_waits());
  auto over = events->emit_to("big", string_of('z'), nullptr);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().message, shell::gtk::events_waiting_text());
  EXPECT_EQ(over.error().message,
            "too many events at once: the events waiting to be delivered may take at most "
            "268435456 bytes, all web views together");
  others.resize(1);  // three go with pieces of every event waiting for them
  ASSERT_TRUE(
      WebHarness::run_until([&] { return events->nothing_waits(); }, std::chrono::seconds(300)));
  ASSERT_TRUE(events->emit_to("big", "1", nullptr).ok());
  const std::string length = std::to_string(each - 2);
  const nlohmann::json want = {length + " a true", length + " b true", length + " c true",
                               length + " d true", 1};
  nlohmann::json heard;
  EXPECT_TRUE(WebHarness::run_until(
      [&] {
        auto r = others[0]->run("return heard;");
        if (r.ok()) heard = *r;
        return r.ok() && r->size() >= want.size();
      },
      std::chrono::seconds(120)));
  EXPECT_EQ(heard, want);
}

// The world alone: a delivery named for another document's token reaches
// no listener of this one.
TEST_F(Bridge, TheWorldDropsEventsNamedForAnotherDocument) {
  auto id = web().run(
      "window.heard = [];"
      "return await __velloran.listen('w-event', e => heard.push(e.payload));");
  ASSERT_TRUE(id.ok()) << id.error().message;
  const std::string text = id->dump() + "\n" + nlohmann::json::array({"w-event", 1}).dump();
  ASSERT_TRUE(web()
                  .run("window[" + nlohmann::json(shell::gtk::world_deliver_name()).dump() + "](" +
                           nlohmann::json(std::string(32, '0')).dump() + ", " +
                           nlohmann::json(text).dump() + "); return 0;",
                       shell::gtk::bridge_world_name)
                  .ok());
  // Delivered in order: once the emitted event is heard, the other was dropped.
  ASSERT_TRUE(web().app().events->emit("w-event", "2").ok());
  ASSERT_TRUE(WebHarness::run_until([] {
    auto n = web().run("return heard.length;");
    return n.ok() && *n != 0;
  }));
  EXPECT_EQ(web().run("return heard;").value(), nlohmann::json::array({2}));
}

// Test commands whose answers come at different times: at once, from a
// worker thread, later on the main loop, when the page releases it, or never
// (the reply is dropped).
std::optional<shell::Reply> g_held;
std::vector<shell::Reply> g_kept;

bool timed_dispatcher(shell::CommandCall& call) {
  const auto& args = std::get<nlohmann::json>(call.args);
  if (call.name == "t_hold") {
    g_held = std::move(call.reply);
  } else if (call.name == "t_keep") {
    g_kept.push_back(std::move(call.reply));
  } else if (call.name == "t_not_utf8") {
    call.reply.resolve(nlohmann::json{{"text", "a\xff\xfe b"}});
  } else if (call.name == "t_release") {
    if (g_held) g_held->resolve(args.value("v", 0));
    g_held.reset();
    call.reply.resolve(nullptr);
  } else if (call.name == "t_now") {
    call.reply.resolve(args.value("v", 0));
  } else if (call.name == "t_thread") {
    std::thread([reply = std::move(call.reply), v = args.value("v", 0)]() mutable {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      reply.resolve(v);
    }).detach();
  } else if (call.name == "t_later") {
    auto* reply = new shell::Reply(std::move(call.reply));
    const int v = args.value("v", 0);
    const guint ms = args.value("ms", 400);
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, ms,
        [](gpointer data) -> gboolean {
          auto* r = static_cast<std::pair<shell::Reply*, int>*>(data);
          r->first->resolve(r->second);
          return G_SOURCE_REMOVE;
        },
        new std::pair<shell::Reply*, int>(reply, v),
        [](gpointer data) {
          auto* r = static_cast<std::pair<shell::Reply*, int>*>(data);
          delete r->first;
          delete r;
        });
  } else if (call.name == "t_drop") {
    shell::Reply dropped = std::move(call.reply);
  } else {
    return velloran::dispatch_command(call);
  }
  return true;
}

class BridgeTiming : public Bridge {
 protected:
  void SetUp() override {
    Bridge::SetUp();
    bridge_testing::g_inner_dispatcher = timed_dispatcher;
  }
  void TearDown() override {
    g_held.reset();
    g_kept.clear();
    bridge_testing::g_inner_dispatcher = velloran::dispatch_command;
  }
};

// The calls of one task travel together, but each is answered as soon as it
// is ready: a slow call holds back no other, and every call gets its own answer
// exactly once.
TEST_F(BridgeTiming, CallsOfOneTaskAreAnsweredEachWhenReady) {
  auto r = web().run(
      "const order = [];"
      "const call = (name, v, ms) => window.__velloran.invoke(name, {v: v, ms: ms}).then("
      "  (x) => order.push(name + '=' + x), (e) => order.push(name + '!' + e));"
      "const all = [call('t_later', 1, 600), call('t_now', 2), call('t_thread', 3),"
      "  call('t_drop', 4), call('t_later', 5, 200), call('t_now', 6),"
      "  call('get_env_var', 7)];"
      "await Promise.all(all);"
      "return order;");
  ASSERT_TRUE(r.ok()) << r.error().message;
  // get_env_var without a name is refused by the real command.
  const std::string env_error = rejection("get_env_var", "{}");
  // The calls answered while the message is routed come first, in their
  // order; the thread's answer and the timed ones follow as each is ready
  // (which of the thread and the shorter timer wins is the machine's choice).
  ASSERT_TRUE(r->is_array() && r->size() == 7) << r->dump();
  EXPECT_EQ(nlohmann::json(std::vector<nlohmann::json>(r->begin(), r->begin() + 4)),
            nlohmann::json({"t_now=2", "t_drop!the call was dropped without an answer", "t_now=6",
                            "get_env_var!" + nlohmann::json::parse(env_error).get<std::string>()}));
  std::vector<std::string> rest(r->begin() + 4, r->end());
  EXPECT_EQ(rest.back(), "t_later=1");
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(rest, (std::vector<std::string>{"t_later=1", "t_later=5", "t_thread=3"}));
  // A call that waits for the page itself: the other call of its task must be
  // answered first, or neither ever is.
  auto held = web().run(
      "const held = window.__velloran.invoke('t_hold');"
      "const now = window.__velloran.invoke('t_now', {v: 2});"
      "const first = await Promise.race([now,"
      "  new Promise((done) => setTimeout(() => done('held back'), 5000))]);"
      "await window.__velloran.invoke('t_release', {v: 1});"
      "return [first, await held];");
  ASSERT_TRUE(held.ok()) << held.error().message;
  EXPECT_EQ(*held, nlohmann::json({2, 1}));
}

// Calls made across many tasks while earlier ones are still open: all answered,
// each with its own value.
TEST_F(BridgeTiming, OverlappingCallsFromManyTasksAllGetTheirOwnAnswer) {
  auto r = web().run(
      "const all = [];"
      "for (let i = 1; i <= 60; ++i) {"
      "  const name = ['t_now', 't_thread', 't_later'][i % 3];"
      "  all.push(window.__velloran.invoke(name, {v: i, ms: 5 * (i % 7)}));"
      "  if (i % 4 === 0) await new Promise((done) => setTimeout(done, 3));"
      "}"
      "return await Promise.all(all);");
  ASSERT_TRUE(r.ok()) << r.error().message;
  nlohmann::json want = nlohmann::json::array();
  for (int i = 1; i <= 60; ++i) want.push_back(i);
  EXPECT_EQ(*r, want);
}

// The native side says "nothing of yours is open here" to a message whose
// calls were answered in an earlier reply. A call sent after that message,
// still on its way, is open all the same and gets its own answer.
TEST_F(BridgeTiming, ACallOnItsWayOutlastsAnEmptyReply) {
  ASSERT_TRUE(web().run("window.held = window.__velloran.invoke('t_hold'); return 0;").ok());
  ASSERT_TRUE(WebHarness::run_until([] { return g_held.has_value(); }));
  // The release goes in one message; the next call leaves in another from
  // the same task, before any reply can come back.
  auto r = web().run(
      "const released = window.__velloran.invoke('t_release', {v: 1});"
      "await null;"
      "const later = window.__velloran.invoke('t_later', {v: 3, ms: 100});"
      "return await Promise.all([held, released, later]);");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(*r, nlohmann::json({1, nullptr, 3}));
}

// A call that never reaches the native side, because its line was lost on
// the way or its whole message got no reply, is settled as never answered;
// the other calls of its task keep their own answers, nothing runs twice,
// and the next call is answered.
TEST_F(BridgeTiming, CallsTheNativeSideNeverGotSettleAsNeverAnswered) {
  ASSERT_TRUE(web()
                  .run("const handler = window.webkit.messageHandlers.velloran;"
                       "const post = handler.postMessage;"
                       "handler.postMessage = function (text) {"
                       "  if (text.includes('lose-the-message')) return Promise.resolve(undefined);"
                       "  return post.call(handler, text.split('\\n')"
                       "    .filter((line) => !line.includes('lose-the-line')).join('\\n'));"
                       "};"
                       "return true;",
                       shell::gtk::bridge_world_name)
                  .ok());
  // What each of the three calls settled with.
  const struct {
    const char* marker;
    const char* settled;
    int ran;
  } cases[] = {
      {"lose-the-line", R"([["ok",1],["err","the call was not answered"],["ok",3]])", 2},
      {"lose-the-message",
       R"([["err","the call was not answered"],["err","the call was not answered"],)"
       R"(["err","the call was not answered"]])",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.marker);
    const int before = bridge_testing::g_dispatched;
    auto r = web().run(
        "const invoke = window.__velloran.invoke;"
        "const settled = [];"
        "const track = (i, p) => p.then((v) => { settled[i] = ['ok', v]; },"
        "  (e) => { settled[i] = ['err', e]; });"
        "await Promise.all([track(0, invoke('t_now', {v: 1})),"
        "  track(1, invoke('t_now', {v: 2, mark: '" +
        std::string(c.marker) +
        "'})),"
        "  track(2, invoke('t_now', {v: 3}))]);"
        "const next = await invoke('t_now', {v: 4});"
        "return [settled, next];");
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(*r, nlohmann::json({nlohmann::json::parse(c.settled), 4}));
    // The calls that reached the native side, and the next one.
    EXPECT_EQ(bridge_testing::g_dispatched - before, c.ran + 1);
  }
}

// A page that leaves while its call is open, for another document at the
// same address: the answers of each document go to that document alone, and
// the late answer reaches nobody.
TEST_F(BridgeTiming, AnAnswerForADocumentThatHasGoneReachesNobody) {
  ASSERT_TRUE(web()
                  .run("window.__velloran.invoke('t_hold')"
                       ".then(() => { document.title = 'late'; });"
                       "return 0;")
                  .ok());
  ASSERT_TRUE(web().load_html(k_page, site_url("/app/index.html")));
  // The new document's first call has the id of the old one's open call.
  auto r = web().run(
      "const [v] = await Promise.all([window.__velloran.invoke('t_now', {v: 9}),"
      "  window.__velloran.invoke('t_release', {v: 1})]);"
      "await new Promise((done) => setTimeout(done, 300));"
      "return [v, document.title];");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(*r, nlohmann::json({9, ""}));
}

// Text that is not UTF-8 still answers the call, with U+FFFD in place of
// each bad byte.
TEST_F(BridgeTiming, ATextAnswerThatIsNotUtf8StillSettles) {
  auto r = web().run("return await window.__velloran.invoke('t_not_utf8');");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(*r, nlohmann::json({{"text", "a\uFFFD\uFFFD b"}}));
}

// Documents that left with calls open keep their answers for a return from
// the back/forward cache, but a view keeps only so many of them.
TEST_F(BridgeTiming, AViewKeepsTheAnswersOfOnlySoManyDocumentsThatLeft) {
  const int documents = 20;
  for (int i = 0; i < documents; ++i) {
    ASSERT_TRUE(web().load_html(k_page, site_url("/doc" + std::to_string(i))));
    ASSERT_TRUE(web().run("window.kept = window.__velloran.invoke('t_keep'); return 0;").ok());
    ASSERT_TRUE(WebHarness::run_until([&] { return g_kept.size() == std::size_t(i) + 1; }));
  }
  // Eight documents that left, and the one shown.
  EXPECT_LE(shell::gtk::bridge_document_count(web().view()), 9u);
  for (std::size_t i = 0; i < g_kept.size(); ++i) g_kept[i].resolve(static_cast<int>(i));
  auto r = web().run("return await window.kept;");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(*r, documents - 1);
}

// Returns once the main loop has run every job of default priority ready
// now, an answer's delivery among them.
void run_ready_jobs() {
  bool ran = false;
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer p) -> gboolean {
        *static_cast<bool*>(p) = true;
        return G_SOURCE_REMOVE;
      },
      &ran, nullptr);
  ASSERT_TRUE(WebHarness::run_until([&] { return ran; }));
}

// More documents than a view keeps left with two calls open each. While
// away, each one's first answer leaves in the reply its message waits with;
// the second waits on the native side until the document asks again. The
// last to leave, back from the back/forward cache, gets both.
TEST_F(BridgeTiming, TheLatestOfManyDocumentsThatLeftGetsItsAnswersBack) {
  const std::string own = std::string(shell::content_scheme) + "://localhost/";
  const int documents = 10;
  for (int i = 0; i < documents; ++i) {
    ASSERT_TRUE(web().load_url(own + "keep" + std::to_string(i) + ".html"));
    ASSERT_TRUE(web()
                    .run("const invoke = window.__velloran.invoke;"
                         "window.both = Promise.all([invoke('t_keep'), invoke('t_keep')])"
                         "  .catch((e) => 'refused: ' + e);"
                         "return 0;")
                    .ok());
    ASSERT_TRUE(WebHarness::run_until([&] { return g_kept.size() == 2 * std::size_t(i) + 2; }));
  }
  ASSERT_TRUE(web().load_url(own + "last.html"));
  for (std::size_t i = 0; i < g_kept.size(); i += 2) g_kept[i].resolve(static_cast<int>(i));
  run_ready_jobs();
  for (std::size_t i = 1; i < g_kept.size(); i += 2) g_kept[i].resolve(static_cast<int>(i));
  run_ready_jobs();
  // Eight documents that left, and the one shown.
  EXPECT_LE(shell::gtk::bridge_document_count(web().view()), 9u);
  ASSERT_TRUE(web().go_back());
  auto r = web().run("return await window.both;");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(*r, nlohmann::json({2 * documents - 2, 2 * documents - 1}));
}

// A document that left with a call open, whose long answer came while it
// was away: the first piece left in the reply its message waited with, and
// the rest waits on the native side, also past the next document's loads,
// until the document is back and asks for it.
TEST_F(BridgeTiming, ADocumentThatLeftGetsTheRestOfAnAnswerQueuedWhileAway) {
  const std::string own = std::string(shell::content_scheme) + "://localhost/";
  ASSERT_TRUE(web().load_url(own + "away.html"));
  ASSERT_TRUE(web()
                  .run("window.big = window.__velloran.invoke('t_keep')"
                       "  .then((v) => v.length, (e) => 'refused: ' + e);"
                       "return 0;")
                  .ok());
  ASSERT_TRUE(WebHarness::run_until([&] { return g_kept.size() == 1; }));
  ASSERT_TRUE(web().load_url(own + "next.html"));
  g_kept[0].resolve(std::string(100000, 'x'));
  run_ready_jobs();
  ASSERT_TRUE(web().reload());
  ASSERT_TRUE(web().go_back());
  auto r = web().run("return await window.big;");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(*r, 100000);
}

// Takes every descriptor the process may still open, lowering its limit
// first so that there are not too many to take; gives them back when gone.
class NoDescriptorLeft {
 public:
  NoDescriptorLeft() {
    getrlimit(RLIMIT_NOFILE, &m_limit);
    rlimit lower = m_limit;
    lower.rlim_cur = std::min<rlim_t>(m_limit.rlim_cur, 1024);
    setrlimit(RLIMIT_NOFILE, &lower);
    take_freed();
  }
  ~NoDescriptorLeft() {
    for (int fd : m_taken) close(fd);
    setrlimit(RLIMIT_NOFILE, &m_limit);
  }
  NoDescriptorLeft(const NoDescriptorLeft&) = delete;
  NoDescriptorLeft& operator=(const NoDescriptorLeft&) = delete;
  // Takes what the process closed since; gives how many it took.
  std::size_t take_freed() {
    std::size_t taken = 0;
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0; ++taken) {
      m_taken.push_back(fd);
    }
    return taken;
  }
  bool none_left() { return !m_taken.empty() && take_freed() == 0; }

 private:
  rlimit m_limit{};
  std::vector<int> m_taken;
};

// The web engine sends a message larger than a few KiB through a file it
// makes for it, and drops the message when the process has no descriptor
// left: answers leave in replies small enough to need none, so every answer
// reaches the page whole, in ASCII and in every width of UTF-8, whatever
// place each piece ends at.
TEST_F(BridgeTiming, AnswersReachThePageWhileTheProcessHasNoDescriptorLeft) {
  const std::string widths[] = {"x", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
  std::vector<nlohmann::json> answers;
  for (int i = 0; i < 60; ++i) {
    std::string text;
    for (int k = 0; k < 97 * i; ++k) text += widths[i % 4];
    answers.push_back(i % 5 == 4 ? nlohmann::json{{"text", text}, {"n", i}} : nlohmann::json(text));
  }
  answers.push_back(std::string(300000, 'z'));
  ASSERT_TRUE(web()
                  .run("window.got = new Array(" + std::to_string(answers.size()) +
                       ").fill('open');"
                       "for (let i = 0; i < got.length; ++i)"
                       "  window.__velloran.invoke('t_keep').then((v) => { got[i] = v; },"
                       "    (e) => { got[i] = 'rejected: ' + e; });"
                       "return 0;")
                  .ok());
  ASSERT_TRUE(WebHarness::run_until([&] { return g_kept.size() == answers.size(); }));

  {
    NoDescriptorLeft exhausted;
    ASSERT_TRUE(exhausted.none_left());
    for (std::size_t i = 0; i < answers.size(); ++i) g_kept[i].resolve(answers[i]);
    // Only a count comes back: a larger result would need a file as well.
    // What the process closes meanwhile is taken at once.
    nlohmann::json settled;
    EXPECT_TRUE(WebHarness::run_until([&] {
      exhausted.take_freed();
      auto r = web().run("return got.filter((v) => v !== 'open').length;");
      if (r.ok()) settled = *r;
      return r.ok() && *r == answers.size();
    })) << "answered: "
        << settled.dump();
  }
  auto got = web().run("return got;");
  ASSERT_TRUE(got.ok()) << got.error().message;
  ASSERT_EQ(got->size(), answers.size());
  std::size_t same = 0;
  while (same < answers.size() && (*got)[same] == answers[same]) ++same;
  EXPECT_EQ(same, answers.size()) << "answer " << same << " differs";
}

// While the process has descriptors to spare, answers of any size leave in
// the one reply waiting for them, whole, in ASCII and in every width of
// UTF-8: a large answer takes no round trip per few KiB.
TEST_F(BridgeTiming, WhileDescriptorsAreToSpareAnswersComeInOneReply) {
  ASSERT_TRUE(web()
                  .run("const handler = window.webkit.messageHandlers.velloran;"
                       "const post = handler.postMessage;"
                       "window.posted = 0;"
                       "handler.postMessage = function (text) { ++posted;"
                       "  return post.call(handler, text); };"
                       "return true;",
                       shell::gtk::bridge_world_name)
                  .ok());
  const std::string widths[] = {"x", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
  std::vector<nlohmann::json> answers;
  for (const auto& width : widths) {
    std::string text;
    for (int k = 0; k < 300000; ++k) text += width;
    answers.push_back(std::move(text));
  }
  ASSERT_TRUE(web()
                  .run("window.got = [];"
                       "for (let i = 0; i < 4; ++i)"
                       "  window.__velloran.invoke('t_keep').then((v) => { got[i] = v; },"
                       "    (e) => { got[i] = 'rejected: ' + e; });"
                       "return 0;")
                  .ok());
  ASSERT_TRUE(WebHarness::run_until([&] { return g_kept.size() == answers.size(); }));
  for (std::size_t i = 0; i < answers.size(); ++i) g_kept[i].resolve(answers[i]);
  ASSERT_TRUE(WebHarness::run_until([&] {
    auto r = web().run("return got.filter((v) => v !== undefined).length;");
    return r.ok() && *r == answers.size();
  }));
  auto got = web().run("return got;");
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(*got, nlohmann::json(answers));
  // The calls' own message, whose reply brought every answer.
  EXPECT_EQ(web().run("return posted;", shell::gtk::bridge_world_name).value(), 1);
}

// Answers larger than a piece, made on other threads, leave in pieces of at
// most k_answer_piece_bytes, each cut between characters, and reach the page
// whole and in order with a small answer made after them, whatever width of
// UTF-8 each cut falls in.
TEST_F(BridgeTiming, AnswersLargerThanAPieceComeWholeInSeveralReplies) {
  using shell::gtk::k_answer_piece_bytes;
  ASSERT_TRUE(web()
                  .run("const handler = window.webkit.messageHandlers.velloran;"
                       "const post = handler.postMessage;"
                       "window.replies = [];"
                       "handler.postMessage = function (text) {"
                       "  return post.call(handler, text).then((r) => {"
                       "    replies.push(typeof r === 'string' ? r.length : -1); return r; });"
                       "};"
                       "return true;",
                       shell::gtk::bridge_world_name)
                  .ok());
  // Each starts at another place of the pattern, so the cuts fall in every
  // width of character.
  const std::string pattern = "x\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  std::vector<nlohmann::json> answers;
  std::size_t bytes = 0;
  for (std::size_t shift = 0; shift < 4; ++shift) {
    std::string text(shift, 'x');
    while (text.size() < k_answer_piece_bytes + k_answer_piece_bytes / 3) text += pattern;
    bytes += text.size();
    answers.push_back(std::move(text));
  }
  answers.push_back("after");
  ASSERT_TRUE(web()
                  .run("window.got = [];"
                       "for (let i = 0; i < " +
                       std::to_string(answers.size()) +
                       "; ++i)"
                       "  window.__velloran.invoke('t_keep').then((v) => { got[i] = v; },"
                       "    (e) => { got[i] = 'rejected: ' + e; });"
                       "return 0;")
                  .ok());
  ASSERT_TRUE(WebHarness::run_until([&] { return g_kept.size() == answers.size(); }));
  std::thread maker([&] {
    for (std::size_t i = 0; i < answers.size(); ++i) g_kept[i].resolve(answers[i]);
  });
  maker.join();
  ASSERT_TRUE(WebHarness::run_until([&] {
    auto r = web().run("return got.filter((v) => v !== undefined).length;");
    return r.ok() && *r == answers.size();
  }));
  auto got = web().run("return got;");
  ASSERT_TRUE(got.ok()) << got.error().message;
  ASSERT_EQ(got->size(), answers.size());
  for (std::size_t i = 0; i < answers.size(); ++i) {
    EXPECT_TRUE((*got)[i] == answers[i]) << "answer " << i << " differs";
  }
  auto replies = web().run("return replies;", shell::gtk::bridge_world_name);
  ASSERT_TRUE(replies.ok()) << replies.error().message;
  // A string's length counts UTF-16 units, never more than its UTF-8 bytes;
  // the piece has a count of what is still to come in front.
  std::size_t longest = 0;
  for (const auto& length : *replies) longest = std::max(longest, length.get<std::size_t>());
  EXPECT_LE(longest, k_answer_piece_bytes + 16);
  EXPECT_GE(replies->size(), bytes / k_answer_piece_bytes + 1);
}

// A web view has at most so many calls open at once: past them a call is
// refused at once, with the text page script receives, even one its command
// would answer at once; another web view's calls count apart, and once an
// answer leaves, the next call runs.
TEST_F(BridgeTiming, AWebViewHasAtMostSoManyCallsInFlight) {
  using shell::k_max_calls_in_flight;
  const std::size_t extra = 20;
  ASSERT_TRUE(web()
                  .run("window.kept = [];"
                       "window.refused = [];"
                       "for (let i = 0; i < " +
                       std::to_string(k_max_calls_in_flight + extra) +
                       "; ++i) window.__velloran.invoke('t_keep').then("
                       "  (v) => { kept.push(v); }, (e) => { refused.push([i, e]); });"
                       "return 0;")
                  .ok());
  nlohmann::json refused;
  ASSERT_TRUE(WebHarness::run_until([&] {
    auto r = web().run("return refused;");
    if (r.ok()) refused = *r;
    return r.ok() && r->size() == extra;
  })) << refused.dump();
  EXPECT_EQ(g_kept.size(), k_max_calls_in_flight);
  nlohmann::json want = nlohmann::json::array();
  for (std::size_t i = k_max_calls_in_flight; i < k_max_calls_in_flight + extra; ++i) {
    want.push_back({i, shell::gtk::calls_in_flight_text()});
  }
  EXPECT_EQ(refused, want);
  EXPECT_EQ(rejection("t_now", "{v: 1}"),
            nlohmann::json(shell::gtk::calls_in_flight_text()).dump());

  WebHarness other("main", web().app().shared_from_this());
  ASSERT_TRUE(other.load_html(k_page, site_url("/other.html")));
  auto theirs = other.run("return await window.__velloran.invoke('t_now', {v: 2});");
  ASSERT_TRUE(theirs.ok()) << theirs.error().message;
  EXPECT_EQ(*theirs, 2);

  g_kept.front().resolve(7);
  auto next = web().run("return await window.__velloran.invoke('t_now', {v: 3});");
  ASSERT_TRUE(next.ok()) << next.error().message;
  EXPECT_EQ(*next, 3);
  for (std::size_t i = 1; i < g_kept.size(); ++i) g_kept[i].resolve(7);
  EXPECT_TRUE(WebHarness::run_until([] {
    auto n = web().run("return kept.length;");
    return n.ok() && *n == k_max_calls_in_flight;
  }));
}

}  // namespace

namespace {

// An application whose context brings no access table serves none of the
// shell's own commands: the gate stays shut. The six commands are not the
// table's and still run.
TEST(BridgeWithoutAccessTable, EveryShellCommandIsRefused) {
  auto app = WebHarness::make_app();
  app->context->access.reset();
  WebHarness web("main", app);
  ASSERT_TRUE(web.load_html(k_page, site_url("/app/index.html")));
  nlohmann::json keys = nlohmann::json::array();
  for (const auto& [key, grants] : velloran::build_command_access_table().allowed_commands)
    keys.push_back(key);
  ASSERT_FALSE(keys.empty());
  auto r = web.run(
      "const out = {};"
      "for (const key of " +
      keys.dump() +
      ") {"
      "  try { await window.__velloran.invoke(key, {}); out[key] = 'resolved'; }"
      "  catch (e) { out[key] = e; } }"
      "out.six = typeof await window.__velloran.invoke('find_port', {});"
      "return out;");
  ASSERT_TRUE(r.ok()) << r.error().message;
  for (const auto& key : keys) {
    const std::string k = key.get<std::string>();
    EXPECT_EQ((*r)[k], "Command " + k + " not allowed by ACL");
  }
  EXPECT_EQ((*r)["six"], "number");
}

TEST(BridgeOtherWindow, AWindowNotLabelledMainRunsNothing) {
  WebHarness web("second");
  ASSERT_TRUE(web.load_html(k_page, site_url("/app/index.html")));
  const int before = bridge_testing::g_dispatched.load();
  auto refused = web.run(
      "const out = [];"
      "for (const [name, args] of [['find_port', {}], ['run_command', {command: 'true'}],"
      " ['plugin:event|listen', {event: 'x', handler: 1}]]) {"
      "  try { await window.__velloran.invoke(name, args); out.push('resolved'); }"
      "  catch (e) { out.push(e); } }"
      "return out;");
  ASSERT_TRUE(refused.ok()) << refused.error().message;
  EXPECT_EQ(*refused, nlohmann::json::parse(R"([
      "Command find_port not allowed by ACL",
      "Command run_command not allowed by ACL",
      "Command plugin:event|listen not allowed by ACL"])"));
  // The two native calls reached the dispatcher, which refused them.
  EXPECT_EQ(bridge_testing::g_dispatched.load(), before + 2);
}

}  // namespace
