// The shell's command groups through the real bridge in a real web view:
// one table per group (command, arguments, answer or error text).

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "bridge/bridge.hpp"
#include "bridge/events.hpp"
#include "context/app_context.hpp"
#include "lib/dispatch.hpp"
#include "support/env.hpp"
#include "support/png.hpp"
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
      // A trailing '/' stays, also on what comes down to the current folder.
      {"plugin:path|normalize", "{path: './'}", ok("./")},
      {"plugin:path|normalize", "{path: 'a/../'}", ok("./")},
      {"plugin:path|normalize", "{path: 'a/..'}", ok(".")},
      {"plugin:path|normalize", "{path: '//'}", ok("/")},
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
      {"plugin:path|resolve", "{paths: []}", ok(std::string(cwd))},
      {"plugin:path|resolve", "{paths: ['/a/', '', 'b//', './']}", ok("/a/b")},
      {"plugin:path|resolve", "{paths: ['/a', '/']}", ok("/")},
      {"plugin:path|resolve", "{paths: ['/a', '..', '..', 'c']}", ok("/c")},
      // Many entries: the last absolute one starts over.
      {"plugin:path|resolve",
       "{paths: Array.from({length: 1000}, (_, i) => i === 600 ? '/s' : 'p')}",
       ok("/s" +
          [] {
            std::string tail;
            for (int i = 601; i < 1000; ++i) tail += "/p";
            return tail;
          }())},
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
  // So does the runtime folder, which has no fallback.
  testing_support::ScopedEnv runtime("XDG_RUNTIME_DIR", "relative/run");
  EXPECT_EQ(call("plugin:path|resolve_directory", "{directory: 22}"), err("unknown path"));
  runtime.set("/elsewhere/run");
  EXPECT_EQ(call("plugin:path|resolve_directory", "{directory: 22}"), ok("/elsewhere/run"));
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
      {"plugin:event|emit_to", "{target: {kind: 'AnyLabel', label: 'other'}, event: 'ping'}",
       ok(nullptr)},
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
  // Events arrive in order: "done" comes last.
  ASSERT_TRUE(WebHarness::run_until([] {
    auto last = web().run("return seen.length ? seen[seen.length - 1][0] : '';");
    return last.ok() && *last == "done";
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

// A PNG of the given size and colour, made with gdk-pixbuf.
std::vector<std::uint8_t> png(int width, int height, std::uint32_t rgba) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
  gdk_pixbuf_fill(pixbuf, rgba);
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
  std::vector<std::uint8_t> out(buffer, buffer + size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return out;
}

std::uint32_t crc32(const std::uint8_t* data, std::size_t n) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= data[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// A PNG header that announces `width` x `height`, then the start of its
// pixel data.
std::vector<std::uint8_t> png_header(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  auto be32 = [](std::vector<std::uint8_t>& v, std::uint32_t x) {
    for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<std::uint8_t>(x >> s));
  };
  std::vector<std::uint8_t> chunk = {'I', 'H', 'D', 'R'};
  be32(chunk, width);
  be32(chunk, height);
  chunk.insert(chunk.end(), {8, 6, 0, 0, 0});
  be32(out, 13);
  out.insert(out.end(), chunk.begin(), chunk.end());
  be32(out, crc32(chunk.data(), chunk.size()));
  std::vector<std::uint8_t> data = {'I', 'D', 'A', 'T', 0x78, 0x9C, 0x63, 0x60, 0x00, 0x00};
  be32(out, static_cast<std::uint32_t>(data.size() - 4));
  out.insert(out.end(), data.begin(), data.end());
  be32(out, crc32(data.data(), data.size()));
  return out;
}

std::string js_bytes(const std::vector<std::uint8_t>& bytes) {
  return json(bytes).dump();
}

TEST_F(Groups, AppAnswersTheContextsIdentityAndRefusesWhatLinuxLacks) {
  check({
      {"plugin:app|version", "{}", ok("1.0.0")},
      {"plugin:app|name", "{}", ok("Velloran")},
      {"plugin:app|shell_version", "{}", ok("1.0.0")},
      {"plugin:app|identifier", "{}", ok("com.vlr.app.desktop")},
      {"plugin:app|bundle_type", "{}", ok(nullptr)},
      {"plugin:app|app_hide", "{}",
       err("app_hide is not available on Linux: the desktop has no application-wide hiding; "
           "hide or show the windows instead")},
      {"plugin:app|app_show", "{}",
       err("app_show is not available on Linux: the desktop has no application-wide hiding; "
           "hide or show the windows instead")},
      {"plugin:app|set_app_theme", "{theme: 'blue'}",
       err("invalid args `theme` for command `set_app_theme`: expected \"light\", \"dark\" or "
           "null")},
      {"plugin:app|fetch_data_store_identifiers", "{}",
       err("Command plugin:app|fetch_data_store_identifiers not allowed by ACL")},
  });

  auto prefers_dark = [] {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark != FALSE;
  };
  const bool desktop = prefers_dark();
  EXPECT_EQ(call("plugin:app|set_app_theme", "{theme: 'dark'}"), ok(nullptr));
  EXPECT_TRUE(prefers_dark());
  EXPECT_EQ(call("plugin:app|set_app_theme", "{theme: 'light'}"), ok(nullptr));
  EXPECT_FALSE(prefers_dark());
  EXPECT_EQ(call("plugin:app|set_app_theme", "{theme: null}"), ok(nullptr));
  EXPECT_EQ(prefers_dark(), desktop);

  // The context's icon, as an image this page holds.
  const auto rid = call("plugin:app|default_window_icon", "{}");
  ASSERT_TRUE(rid.contains("ok") && rid["ok"].is_number()) << rid.dump();
  const std::string rid_args = "{rid: " + rid["ok"].dump() + "}";
  EXPECT_EQ(call("plugin:image|size", rid_args), ok({{"width", 32}, {"height", 32}}));
  const auto icon = velloran::default_window_icon().bytes();
  EXPECT_EQ(call("plugin:image|rgba", rid_args),
            ok(std::vector<std::uint8_t>(icon.begin(), icon.end())));
}

TEST_F(Groups, ImagesAreMadeReadAndClosedByIdAndBadInputIsRefused) {
  testing_support::TempDir dir;
  const auto file = dir.path() / "red.png";
  {
    const auto bytes = png(3, 2, 0xFF000080);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  const auto fifo = dir.path() / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto huge = png_header(100000, 100000);
  // Drawn, not decoded: its cost is not in its bytes.
  const std::string svg_text =
      "<svg xmlns='http://www.w3.org/2000/svg' width='4000' height='4000'><filter id='f'>"
      "<feGaussianBlur stdDeviation='200'/></filter><rect width='4000' height='4000' "
      "filter='url(#f)'/></svg>";
  const std::vector<std::uint8_t> svg(svg_text.begin(), svg_text.end());
  const auto svg_file = dir.path() / "slow.svg";
  std::ofstream(svg_file) << svg_text;
  const std::string unread =
      "could not read the image: not a PNG, JPEG, GIF, BMP, ICO or PNM file; other formats (SVG "
      "among them) are not read";
  auto cut = testing_support::make_png({64, 64, true, false});
  cut.resize(cut.size() * 9 / 10);

  // Made from raw pixels, from bytes (an argument or the whole payload) and
  // from a file: each gives an id, and the id gives the pixels back.
  auto made = web().run(
      "const inv = window.__velloran.invoke;"
      "const a = await inv('plugin:image|new', {rgba: [1,2,3,4,5,6,7,8], width: 2, height: 1});"
      "const b = await inv('plugin:image|from_bytes', {bytes: " +
      js_bytes(png(4, 4, 0x00FF00FF)) +
      "});"
      "const c = await inv('plugin:image|from_bytes', new Uint8Array(" +
      js_bytes(png(1, 5, 0x0000FFFF)) +
      "));"
      "const d = await inv('plugin:image|from_path', {path: " +
      json(file.string()).dump() +
      "});"
      "const out = [];"
      "for (const rid of [a, b, c, d]) out.push(await inv('plugin:image|size', {rid}));"
      "out.push(await inv('plugin:image|rgba', {rid: a}));"
      "out.push((await inv('plugin:image|rgba', {rid: d})).slice(0, 4));"
      "out.push(new Set([a, b, c, d]).size);"
      "out.push(await inv('plugin:resources|close', {rid: a}));"
      "for (const cmd of ['size', 'rgba']) {"
      "  try { await inv('plugin:image|' + cmd, {rid: a}); out.push('resolved'); }"
      "  catch (e) { out.push(e === 'resource id ' + a + ' not found'); } }"
      "try { await inv('plugin:resources|close', {rid: a}); out.push('resolved'); }"
      "catch (e) { out.push(e === 'resource id ' + a + ' not found'); }"
      "return out;");
  ASSERT_TRUE(made.ok()) << made.error().message;
  EXPECT_EQ(*made, json::parse(R"([{"width": 2, "height": 1}, {"width": 4, "height": 4},
      {"width": 1, "height": 5}, {"width": 3, "height": 2}, [1,2,3,4,5,6,7,8],
      [255, 0, 0, 128], 4, null, true, true, true])"));

  check({
      {"plugin:image|new", "{rgba: [1,2,3], width: 2, height: 1}",
       err("the RGBA data holds 3 bytes, 2 x 1 pixels need 8")},
      {"plugin:image|new", "{rgba: [], width: 0, height: 1}", err("invalid image size: 0 x 1")},
      {"plugin:image|new", "{rgba: [], width: 100000, height: 100000}",
       err("image too large: 100000 x 100000 (at most 67108864 pixels)")},
      // Sides whose product wraps to 0 in 64 bits.
      {"plugin:image|new", "{rgba: [], width: 4294967296, height: 4294967296}",
       err("image too large: 4294967296 x 4294967296 (at most 67108864 pixels)")},
      {"plugin:image|new", "{rgba: [256], width: 1, height: 1}",
       err("invalid args `rgba` for command `new`: expected a list of bytes")},
      {"plugin:image|new", "{rgba: [1,2,3,4], width: -1, height: 1}",
       err("invalid args `width` for command `new`: invalid type: integer `-1`, expected an "
           "unsigned integer")},
      {"plugin:image|from_bytes", "{bytes: " + js_bytes(huge) + "}",
       err("image too large: 100000 x 100000 (at most 67108864 pixels)")},
      {"plugin:image|from_bytes", "{bytes: []}", err("could not read the image: no data")},
      {"plugin:image|from_bytes", "{bytes: " + js_bytes(svg) + "}", err(unread)},
      {"plugin:image|from_bytes", "new Uint8Array(" + js_bytes(svg) + ")", err(unread)},
      {"plugin:image|from_path", "{path: " + json(svg_file.string()).dump() + "}", err(unread)},
      {"plugin:image|from_bytes", "{bytes: " + js_bytes(cut) + "}",
       err("could not read the image: the data ends before the image does")},
      {"plugin:image|from_bytes", "new Uint8Array(" + js_bytes(cut) + ")",
       err("could not read the image: the data ends before the image does")},
      {"plugin:image|from_bytes", "{bytes: 'png'}",
       err("invalid args `bytes` for command `from_bytes`: expected a list of bytes")},
      {"plugin:image|from_path",
       "{path: " + json((dir.path() / "missing.png").string()).dump() + "}",
       err((dir.path() / "missing.png").string() + ": No such file or directory")},
      {"plugin:image|from_path", "{path: " + json(dir.path().string()).dump() + "}",
       err(dir.path().string() + ": not a regular file")},
      {"plugin:image|from_path", "{path: " + json(fifo.string()).dump() + "}",
       err(fifo.string() + ": not a regular file")},
      {"plugin:image|size", "{rid: 4294967295}", err("resource id 4294967295 not found")},
      {"plugin:image|size", "{rid: 4294967296}",
       err("invalid args `rid` for command `size`: resource id out of range")},
      {"plugin:resources|close", "{rid: 4294967295}", err("resource id 4294967295 not found")},
      {"plugin:resources|close", "{}",
       err("invalid args `rid` for command `close`: command close missing required key rid")},
  });
  // Garbage is refused with the decoder's own words after a fixed start.
  const auto garbage = call("plugin:image|from_bytes", "{bytes: [1, 2, 3, 4, 5, 6, 7, 8]}");
  ASSERT_TRUE(garbage.contains("err")) << garbage.dump();
  EXPECT_TRUE(garbage["err"].get<std::string>().starts_with("could not read the image: "))
      << garbage.dump();
}

// `rgba` answers the pixels of an image up to 1048576 of them (a list of
// numbers, at most 16 MiB of text) and refuses a larger one.
TEST_F(Groups, RgbaAnswersImagesUpToItsBoundAndRefusesLargerOnes) {
  const auto fits = testing_support::make_png({1024, 1024, false, true});
  const auto over = testing_support::make_png({1025, 1024, false, true});
  auto r = web().run(
      "const inv = window.__velloran.invoke;"
      "const a = await inv('plugin:image|from_bytes', new Uint8Array(" +
      js_bytes(fits) +
      "));"
      "const b = await inv('plugin:image|from_bytes', new Uint8Array(" +
      js_bytes(over) +
      "));"
      "const px = await inv('plugin:image|rgba', {rid: a});"
      "let refused;"
      "try { await inv('plugin:image|rgba', {rid: b}); refused = 'resolved'; }"
      "catch (e) { refused = e; }"
      "const size = await inv('plugin:image|size', {rid: b});"
      "for (const rid of [a, b]) await inv('plugin:resources|close', {rid});"
      "return [Array.isArray(px), px.length, px.slice(0, 4), px.slice(-4), refused, size];");
  ASSERT_TRUE(r.ok()) << r.error().message;
  const json& out = *r;
  EXPECT_EQ(out[0], true);
  EXPECT_EQ(out[1], 1024 * 1024 * 4);
  EXPECT_EQ(out[2], json({0, 0, 0, 255}));
  EXPECT_EQ(out[3], json({0, 0, 0, 255}));
  EXPECT_EQ(out[4], "image too large for rgba: 1025 x 1024 (at most 1048576 pixels)");
  EXPECT_EQ(out[5], json({{"width", 1025}, {"height", 1024}}));
}

// The images of all web views share 134217728 pixels (512 MiB): every way
// of making one is refused, before it decodes anything, once they are used
// up, until an image is released, whichever web view held it. All but
// 1048576 of them are taken here as if held elsewhere in the program; the
// rest goes to an image of another web view, then to one of this one.
TEST(GroupsImageBudget, AllWebViewsImagesShareOneBudget) {
  WebHarness web("main");
  WebHarness other("main", web.app().shared_from_this());
  ASSERT_TRUE(web.load_html(k_page, site_url("/app/index.html")));
  ASSERT_TRUE(other.load_html(k_page, site_url("/app/other.html")));
  shell::Budget& budget = web.app().resources.image_pixels();
  auto elsewhere = budget.take(budget.limit() - 1024 * 1024);
  ASSERT_TRUE(elsewhere);
  testing_support::TempDir dir;
  const auto small = png(3, 2, 0xFF000080);
  std::ofstream(dir.path() / "small.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(small.data()),
             static_cast<std::streamsize>(small.size()));
  const auto fits = testing_support::make_png({1024, 1024, false, true});
  // 8192 x 8192 in a few kilobytes.
  const auto big = testing_support::make_png({8192, 8192, false, true});
  const std::string full =
      " image: the images of all web views hold 134217728 of their 134217728 pixels; release "
      "some with plugin:resources|close";
  const std::string head =
      "const inv = window.__velloran.invoke;"
      "const settle = p => p.then(v => typeof v === 'number' ? 'id' : v, e => e);"
      "window.fits = new Uint8Array(" +
      js_bytes(fits) + ");";

  auto made = other.run(head +
                        "window.a = await inv('plugin:image|from_bytes', fits);"
                        "return typeof a;");
  ASSERT_TRUE(made.ok()) << made.error().message;
  EXPECT_EQ(*made, "number");
  EXPECT_EQ(budget.held(), budget.limit());

  auto refused = web.run(
      head + "return [await settle(inv('plugin:image|from_bytes', new Uint8Array(" + js_bytes(big) +
      "))),"
      "  await settle(inv('plugin:image|from_bytes', fits)),"
      "  await settle(inv('plugin:image|new', {rgba: [1, 2, 3, 4], width: 1, "
      "height: 1})),"
      "  await settle(inv('plugin:image|from_path', {path: " +
      json((dir.path() / "small.png").string()).dump() +
      "})),"
      "  await settle(inv('plugin:app|default_window_icon', {}))];");
  ASSERT_TRUE(refused.ok()) << refused.error().message;
  EXPECT_EQ(*refused, json({"no room for a 8192 x 8192" + full, "no room for a 1024 x 1024" + full,
                            "no room for a 1 x 1" + full, "no room for a 3 x 2" + full,
                            "no room for a 32 x 32" + full}));

  auto closed = other.run("await window.__velloran.invoke('plugin:resources|close', {rid: a});");
  ASSERT_TRUE(closed.ok()) << closed.error().message;
  auto released = web.run(head +
                          "const c = await inv('plugin:image|from_bytes', fits).catch(e => e);"
                          "if (typeof c !== 'number') return c;"
                          "await inv('plugin:resources|close', {rid: c});"
                          "return 'id';");
  ASSERT_TRUE(released.ok()) << released.error().message;
  EXPECT_EQ(*released, "id");
  elsewhere.reset();
  EXPECT_EQ(budget.held(), 0u);
}

// The event listeners of all web views share one bound of 10000: past it a
// listen is refused with its text, listening again to what is heard costs
// nothing, and listeners that go (unlisten, a new document) make room.
TEST(GroupsListenerBudget, AllWebViewsListenersShareOneBound) {
  WebHarness web("main");
  WebHarness other("main", web.app().shared_from_this());
  ASSERT_TRUE(web.load_html(k_page, site_url("/app/index.html")));
  ASSERT_TRUE(other.load_html(k_page, site_url("/app/other.html")));
  // `n` listeners of `event` from handler `first` on, a hundred calls at a
  // time, then the answer of one more listen of `next`.
  const auto listen = [](WebHarness& view, int first, int n, int next) {
    return view.run(
        "const listen = (handler) => window.__velloran.invoke('plugin:event|listen',"
        "  {event: 'budget', handler}).then(v => v, e => e);"
        "for (let i = 0; i < " +
        std::to_string(n) +
        "; i += 100)"
        "  await Promise.all(Array.from({length: Math.min(100, " +
        std::to_string(n) + " - i)}, (_, k) => listen(" + std::to_string(first) +
        " + i + k)));"
        "return await listen(" +
        std::to_string(next) + ");");
  };
  const std::string full =
      "too many event listeners: at most 10000 are registered at once, all web views together";
  const auto a = listen(web, 1, 6000, 6001);
  ASSERT_TRUE(a.ok()) << a.error().message;
  EXPECT_EQ(*a, 6001);
  const auto b = listen(other, 1, 3999, 5000);
  ASSERT_TRUE(b.ok()) << b.error().message;
  EXPECT_EQ(*b, full);
  // Heard already: no more.
  EXPECT_EQ(*listen(other, 1, 0, 3999), 3999);
  auto* events = shell::gtk::bridge_events_of(web.app());
  ASSERT_NE(events, nullptr);
  EXPECT_EQ(events->listener_count(shell::gtk::bridge_view_id(other.view()), "budget"), 3999u);

  auto unlistened = web.run(
      "await window.__velloran.invoke('plugin:event|unlisten', {event: 'budget', eventId: 7});");
  ASSERT_TRUE(unlistened.ok()) << unlistened.error().message;
  EXPECT_EQ(*listen(other, 1, 0, 5000), 5000);
  EXPECT_EQ(*listen(other, 1, 0, 5001), full);
  // A new document starts with none: the old one's make room.
  ASSERT_TRUE(web.load_html(k_page, site_url("/app/again.html")));
  EXPECT_EQ(*listen(other, 1, 0, 5001), 5001);
  EXPECT_EQ(events->listener_count(shell::gtk::bridge_view_id(web.view()), "budget"), 0u);
}

TEST_F(Groups, AChannelHandsAWebViewOnlyWhatWasSentToIt) {
  const std::uint64_t view = shell::gtk::bridge_view_id(web().view());
  ASSERT_NE(view, 0u);
  auto& channels = *web().app().channels;
  channels.push(view, 5, json{{"chunk", 1}});
  channels.push(view + 1000, 6, json("not yours"));
  check({
      {"plugin:channel|fetch", "{id: 5}", ok({{"chunk", 1}})},
      {"plugin:channel|fetch", "{id: 5}", err("no data waiting on channel 5")},
      {"plugin:channel|fetch", "{id: 6}", err("no data waiting on channel 6")},
      {"plugin:channel|fetch", "{}",
       err("invalid args `id` for command `fetch`: command fetch missing required key id")},
      {"plugin:channel|other", "{}", err("Command plugin:channel|other not allowed by ACL")},
  });
}

}  // namespace

namespace {

// The channel's one command is outside the access table: a window the table
// does not admit reaches it, and nothing else of the groups.
TEST(GroupsOtherWindow, OnlyTheChannelAnswersAWindowOutsideTheTable) {
  WebHarness web("second");
  ASSERT_TRUE(web.load_html(k_page, site_url("/app/index.html")));
  auto answers = web.run(
      "const out = [];"
      "for (const [name, args] of [['plugin:channel|fetch', {id: 1}],"
      " ['plugin:path|join', {paths: ['a']}], ['plugin:image|size', {rid: 1}]]) {"
      "  try { out.push(await window.__velloran.invoke(name, args)); }"
      "  catch (e) { out.push(e); } }"
      "return out;");
  ASSERT_TRUE(answers.ok()) << answers.error().message;
  EXPECT_EQ(*answers, json::parse(R"([
      "no data waiting on channel 1",
      "Command plugin:path|join not allowed by ACL",
      "Command plugin:image|size not allowed by ACL"])"));
}

}  // namespace
