// The shell's command groups through the real bridge in a real web view:
// one table per group (command, arguments, answer or error text).

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib/dispatch.hpp"
#include "support/temp_home.hpp"
#include "web_harness.hpp"

namespace fs = std::filesystem;
using bridge_testing::WebHarness;
using nlohmann::json;

namespace {

const char* k_page = "<!doctype html><html><body><p>site</p></body></html>";

std::string site_url(const std::string& path = "/") {
  return velloran::configured_site_origin().serialize() + path;
}

// One row: command key, its arguments as page script writes them, and the
// answer ({"ok": value}) or the rejection ({"err": text}).
struct Row {
  std::string key;
  std::string args;
  json expected;
};

json ok(json v) {
  return json{{"ok", std::move(v)}};
}
json err(std::string text) {
  return json{{"err", std::move(text)}};
}

class Groups : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_web = new WebHarness("main"); }
  static void TearDownTestSuite() { delete s_web; }
  void SetUp() override { ASSERT_TRUE(web().load_html(k_page, site_url("/app/index.html"))); }

  static WebHarness& web() { return *s_web; }
  // {"ok": answer} or {"err": rejection}.
  static json call(const std::string& key, const std::string& args) {
    auto r = web().run("try { return {ok: await window.__velloran.invoke(" + json(key).dump() +
                       ", " + args + ")}; } catch (e) { return {err: e}; }");
    return r ? *r : json{{"script error", r.error().message}};
  }
  static void check(const std::vector<Row>& rows) {
    for (const auto& row : rows)
      EXPECT_EQ(call(row.key, row.args), row.expected) << row.key << " " << row.args;
  }

  static inline WebHarness* s_web = nullptr;
};

TEST_F(Groups, PathAnswersFromTheUserFoldersAndByTextAlone) {
  const std::string home = testing_support::test_home().string();
  const std::string app_data = home + "/.local/share/com.vlr.app.desktop";
  fs::create_directories(testing_support::test_home() / ".config");
  std::ofstream(testing_support::test_home() / ".config/user-dirs.dirs")
      << "# written by a test\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n"
         "XDG_MUSIC_DIR=\"/srv/music\"\n";
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);

  check({
      {"plugin:path|resolve_directory", "{directory: 14}", ok(app_data)},
      {"plugin:path|resolve_directory", "{directory: 15}", ok(app_data)},
      {"plugin:path|resolve_directory", "{directory: 14, path: 'a/../b.txt'}",
       ok(app_data + "/b.txt")},
      {"plugin:path|resolve_directory", "{directory: 13}",
       ok(home + "/.config/com.vlr.app.desktop")},
      {"plugin:path|resolve_directory", "{directory: 16}",
       ok(home + "/.cache/com.vlr.app.desktop")},
      {"plugin:path|resolve_directory", "{directory: 17}", ok(app_data + "/logs")},
      {"plugin:path|resolve_directory", "{directory: 2}", ok(home + "/.cache")},
      {"plugin:path|resolve_directory", "{directory: 4, path: null}", ok(home + "/.local/share")},
      {"plugin:path|resolve_directory", "{directory: 21}", ok(home)},
      {"plugin:path|resolve_directory", "{directory: 7}", ok(home + "/Fetched")},
      {"plugin:path|resolve_directory", "{directory: 1}", ok("/srv/music")},
      {"plugin:path|resolve_directory", "{directory: 18}", ok(home + "/Desktop")},
      {"plugin:path|resolve_directory", "{directory: 20}", ok(home + "/.local/share/fonts")},
      {"plugin:path|resolve_directory", "{directory: 8}", err("unknown path")},
      {"plugin:path|resolve_directory", "{directory: 11}",
       ok(testing_support::test_binary_dir().string())},
      {"plugin:path|resolve_directory", "{directory: 0}",
       err("invalid args `directory` for command `resolve_directory`: unknown folder kind 0")},
      {"plugin:path|resolve_directory", "{directory: 24}",
       err("invalid args `directory` for command `resolve_directory`: unknown folder kind 24")},
      {"plugin:path|resolve_directory", "{directory: 'x'}",
       err("invalid args `directory` for command `resolve_directory`: invalid type: string "
           "\"x\", expected an unsigned integer")},
      {"plugin:path|resolve_directory", "{}",
       err("invalid args `directory` for command `resolve_directory`: command "
           "resolve_directory missing required key directory")},
      {"plugin:path|resolve_directory", "{directory: 14, path: 5}",
       err("invalid args `path` for command `resolve_directory`: expected a string")},
      {"plugin:path|normalize", "{path: '/a//b/../c/.'}", ok("/a/c")},
      {"plugin:path|normalize", "{path: 'a/../..'}", ok("..")},
      {"plugin:path|normalize", "{path: '/../x'}", ok("/x")},
      {"plugin:path|normalize", "{path: 'a/b/'}", ok("a/b/")},
      {"plugin:path|normalize", "{path: ''}", ok(".")},
      {"plugin:path|join", "{paths: ['a', 'b/../c', '/d']}", ok("a/c/d")},
      {"plugin:path|join", "{paths: ['/', 'x', '']}", ok("/x")},
      {"plugin:path|join", "{paths: []}", ok(".")},
      {"plugin:path|join", "{paths: ['a', 1]}",
       err("invalid args `paths` for command `join`: expected a list of strings")},
      {"plugin:path|join", "{paths: 'a'}",
       err("invalid args `paths` for command `join`: expected a list of strings")},
      {"plugin:path|resolve", "{paths: ['/a', 'b', '../c/']}", ok("/a/c")},
      {"plugin:path|resolve", "{paths: ['x', '/y', 'z']}", ok("/y/z")},
      {"plugin:path|resolve", "{paths: ['x']}", ok(std::string(cwd) + "/x")},
      {"plugin:path|dirname", "{path: '/a/b/c'}", ok("/a/b")},
      {"plugin:path|dirname", "{path: '/a/b/'}", ok("/a")},
      {"plugin:path|dirname", "{path: '/a'}", ok("/")},
      {"plugin:path|dirname", "{path: '/'}", ok("/")},
      {"plugin:path|dirname", "{path: 'file'}", ok(".")},
      {"plugin:path|extname", "{path: 'x/y.tar.gz'}", ok(".gz")},
      {"plugin:path|extname", "{path: '.bashrc'}", ok("")},
      {"plugin:path|extname", "{path: 'noext'}", ok("")},
      {"plugin:path|extname", "{path: 'a.'}", ok(".")},
      {"plugin:path|basename", "{path: '/a/b.txt'}", ok("b.txt")},
      {"plugin:path|basename", "{path: '/a/b.txt', ext: '.txt'}", ok("b")},
      {"plugin:path|basename", "{path: '.txt', ext: '.txt'}", ok(".txt")},
      {"plugin:path|basename", "{path: '/a/b/'}", ok("b")},
      {"plugin:path|basename", "{path: '/a/b', ext: 3}",
       err("invalid args `ext` for command `basename`: expected a string")},
      {"plugin:path|is_absolute", "{path: '/x'}", ok(true)},
      {"plugin:path|is_absolute", "{path: 'x/y'}", ok(false)},
      {"plugin:path|is_absolute", "{path: ''}", ok(false)},
      {"plugin:path|is_absolute", "{}",
       err("invalid args `path` for command `is_absolute`: command is_absolute missing "
           "required key path")},
      {"plugin:path|is_absolute", "new Uint8Array([1])",
       err("invalid args `path` for command `is_absolute`: command is_absolute expected a "
           "value for key path but the IPC call used a bytes payload")},
      {"plugin:path|nothing", "{}", err("Command plugin:path|nothing not allowed by ACL")},
  });
  // The start script's constants.
  auto constants =
      web().run("return [window.__velloranPath.sep, window.__velloranPath.delimiter];");
  ASSERT_TRUE(constants.ok());
  EXPECT_EQ(*constants, json::parse(R"(["/", ":"])"));
}

TEST_F(Groups, ResolveDirectoryFollowsTheBaseVariablesOnlyWhenAbsolute) {
  const std::string home = testing_support::test_home().string();
  const char* old = std::getenv("XDG_CACHE_HOME");
  const std::string saved = old ? old : "";
  setenv("XDG_CACHE_HOME", "relative/cache", 1);
  EXPECT_EQ(call("plugin:path|resolve_directory", "{directory: 2}"), ok(home + "/.cache"));
  setenv("XDG_CACHE_HOME", "/elsewhere/cache", 1);
  EXPECT_EQ(call("plugin:path|resolve_directory", "{directory: 16}"),
            ok("/elsewhere/cache/com.vlr.app.desktop"));
  setenv("XDG_CACHE_HOME", saved.c_str(), 1);
}

TEST_F(Groups, EventEmitReachesListenersAndEmitToOnlyItsTarget) {
  auto setup = web().run(
      "window.seen = [];"
      "window.pingId = await __velloran.listen('ping', e => seen.push(['ping', e.payload]));"
      "await __velloran.listen('done', e => seen.push(['done', e.payload]));"
      "return 0;");
  ASSERT_TRUE(setup.ok()) << setup.error().message;
  check({
      {"plugin:event|emit", "{event: 'ping', payload: {n: 1}}", ok(nullptr)},
      {"plugin:event|emit_to", "{target: 'other', event: 'ping', payload: 2}", ok(nullptr)},
      {"plugin:event|emit_to", "{target: {kind: 'WebviewWindow', label: 'other'}, event: 'ping'}",
       ok(nullptr)},
      {"plugin:event|emit_to", "{target: 'main', event: 'ping', payload: 3}", ok(nullptr)},
      {"plugin:event|emit_to",
       "{target: {kind: 'Window', label: 'main'}, event: 'ping', "
       "payload: 4}",
       ok(nullptr)},
      {"plugin:event|emit_to", "{target: {kind: 'Any'}, event: 'ping', payload: 5}", ok(nullptr)},
      {"plugin:event|emit", "{event: 'bad name'}",
       err("only alphanumeric, '-', '/', ':', '_' permitted for event names: \"bad name\"")},
      {"plugin:event|emit", "{payload: 1}",
       err("invalid args `event` for command `emit`: expected a string event name")},
      {"plugin:event|emit_to", "{target: 7, event: 'ping'}",
       err("invalid args `target` for command `emit_to`: expected a label, or {kind, label} "
           "with kind \"Any\", \"AnyLabel\", \"App\", \"Window\", \"Webview\" or "
           "\"WebviewWindow\"")},
      {"plugin:event|emit_to", "{target: {kind: 'Window'}, event: 'ping'}",
       err("invalid args `target` for command `emit_to`: expected a label, or {kind, label} "
           "with kind \"Any\", \"AnyLabel\", \"App\", \"Window\", \"Webview\" or "
           "\"WebviewWindow\"")},
      {"plugin:event|emit", "{event: 'done', payload: 'end'}", ok(nullptr)},
  });
  ASSERT_TRUE(WebHarness::run_until([] {
    auto n = web().run("return seen.length;");
    return n.ok() && *n == 5;
  }));
  EXPECT_EQ(web().run("return seen;").value(),
            json::parse(R"([["ping", {"n": 1}], ["ping", 3], ["ping", 4], ["ping", 5],
                            ["done", "end"]])"));

  // The start script's helper takes the callback out of the page's registry.
  auto removed = web().run(
      "seen = []; window.__velloranEvent.unregisterListener('ping', pingId);"
      "await __velloran.invoke('plugin:event|emit', {event: 'ping', payload: 6});"
      "await __velloran.invoke('plugin:event|emit', {event: 'done', payload: 7});"
      "return 0;");
  ASSERT_TRUE(removed.ok());
  ASSERT_TRUE(WebHarness::run_until([] {
    auto n = web().run("return seen.length;");
    return n.ok() && *n == 1;
  }));
  EXPECT_EQ(web().run("return seen;").value(), json::parse(R"([["done", 7]])"));
}

TEST_F(Groups, KeysOutsideTheTableAndTheTrayAreRefusedClearly) {
  check({
      {"plugin:window|set_position", "{}",
       err("Command plugin:window|set_position not allowed by ACL")},
      {"plugin:app|set_dock_visibility", "{}",
       err("Command plugin:app|set_dock_visibility not allowed by ACL")},
      {"plugin:store|get", "{}", err("Command plugin:store|get not allowed by ACL")},
      {"plugin:tray|new", "{}", err("Command plugin:tray|new is not provided by this application")},
      {"plugin:tray|set_tooltip", "{}",
       err("Command plugin:tray|set_tooltip is not provided by this application")},
  });
}

}  // namespace
