// The "image" group end to end: the site's page in the real program makes
// images from pixels, from image files (as a list of bytes, as a byte payload
// and by path) and reads them back; cut files, drawn formats, an image too
// large to read back and images past the program's budget are refused with
// their texts, and the program goes on answering, also while it decodes.
// Images made by web views the page added share the program's one budget.

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <vector>

#include "page_calls.hpp"
#include "support/png.hpp"

namespace {

using namespace app_run;
using nlohmann::json;
using page_calls::fill;
using testing_support::make_png;
using testing_support::write_file;

// The site's pages and the program, with the report of one page.
class PageImages : public page_calls::PageCalls {
 protected:
  // The report of `page` once it, or the page's failure, has come; none
  // after a failure naming what the site and the program said.
  std::optional<json> page_report(const std::string& page) {
    eventually(
        [&] {
          auto r = reports();
          return r.contains(page) || r.contains("failed");
        },
        240s);
    auto r = reports();
    if (r.contains(page)) return r[page];
    ADD_FAILURE() << json(r).dump() << read_file(site_log()) << app_err();
    return std::nullopt;
  }
};

const std::string k_unread =
    "could not read the image: not a PNG, JPEG, GIF, BMP, ICO or PNM file; other formats (SVG "
    "among them) are not read";
// The end of the refusal of an image past the program's budget.
const std::string k_full =
    " image: the images of all web views hold 134217728 of their 134217728 pixels; release some "
    "with plugin:resources|close";
constexpr const char* k_slow_svg =
    "<svg xmlns='http://www.w3.org/2000/svg' width='4000' height='4000'><filter id='f'>"
    "<feGaussianBlur stdDeviation='200'/></filter><rect width='4000' height='4000' "
    "filter='url(#f)'/></svg>";

// Each step's answer as {ok} or {err}, with how many get_env_var calls, sent
// one after another, were answered while the step ran, and the answer of the
// last.
constexpr const char* k_page = R"(<!doctype html><script>
const inv = (cmd, args) => window.__velloran.invoke(cmd, args);
const settle = p => p.then(v => ({ok: v === undefined ? null : v}), e => ({err: e}));
const file = async name => new Uint8Array(await (await fetch('/' + name)).arrayBuffer());
// What the image holds, then the image released.
const read = async rid => {
  const out = {size: await settle(inv('plugin:image|size', {rid})),
               rgba: await settle(inv('plugin:image|rgba', {rid}))};
  await inv('plugin:resources|close', {rid});
  return out;
};
(async () => {
  const pattern = await file('pattern.png');
  const cut = await file('cut.png');
  const wide = await file('wide.png');
  const big = await file('big.png');
  const svg = await file('slow.svg');
  const held = [];
  const steps = [
    ['new', async () => read(await inv('plugin:image|new',
                                       {rgba: [1, 2, 3, 4, 250, 251, 252, 0], width: 2, height: 1}))],
    ['from_bytes list', async () => read(await inv('plugin:image|from_bytes', {bytes: Array.from(pattern)}))],
    ['from_bytes typed array', async () => read(await inv('plugin:image|from_bytes', pattern))],
    ['from_bytes ArrayBuffer', async () => read(await inv('plugin:image|from_bytes', pattern.buffer))],
    ['from_path', async () => read(await inv('plugin:image|from_path', {path: {{path}}}))],
    ['cut list', () => inv('plugin:image|from_bytes', {bytes: Array.from(cut)})],
    ['cut payload', () => inv('plugin:image|from_bytes', cut)],
    ['rgba over its bound', async () => read(await inv('plugin:image|from_bytes', wide))],
    ['slow svg', () => inv('plugin:image|from_bytes', svg)],
    // Two of the largest images fill the program's budget; they are decoded
    // beside the loop, which answers the call sent after them first.
    ['budget filled', async () => {
      held.push(...await Promise.all([inv('plugin:image|from_bytes', big),
                                      inv('plugin:image|from_bytes', big)]));
      return held.map(rid => typeof rid);
    }],
    ['over the budget', () => inv('plugin:image|from_bytes', big)],
  ];
  const out = {page: 'images'};
  for (const [name, step] of steps) {
    let settled = false, during = 0, next;
    const running = settle(step()).then(r => { settled = true; return r; });
    // Calls one after another while the step runs, and one after it.
    do {
      next = await settle(inv('get_env_var', {name: 'VELLORAN_E2E_VALUE'}));
      if (!settled) ++during;
    } while (!settled);
    out[name] = {result: await running, next, during};
  }
  for (const rid of held) await inv('plugin:resources|close', {rid});
  await fetch('/report', {method: 'POST', body: JSON.stringify(out)});
})().catch(e => fetch('/report', {method: 'POST', body: JSON.stringify({page: 'failed', error: String(e)})}));
</script>)";

TEST_F(PageImages, ImagesAreMadeAndReadAndWhatIsPastABoundIsRefused) {
  // 5 x 3 in 8-bit RGB: rows of 15 bytes, which the decoder pads to 16.
  const auto pattern = make_png({5, 3, false, false});
  write_file(pages() / "pattern.png", pattern);
  write_file(home / "pattern.png", pattern);
  auto cut = make_png({64, 64, true, false});
  cut.resize(cut.size() * 9 / 10);
  write_file(pages() / "cut.png", cut);
  write_file(pages() / "wide.png", make_png({1025, 1024, false, true}));
  // 67108864 pixels, the most one image may have, in a few kilobytes.
  write_file(pages() / "big.png", make_png({8192, 8192, false, true}));
  // 4000 x 4000 with a blur: minutes to draw for 244 bytes.
  std::ofstream(pages() / "slow.svg") << k_slow_svg;
  write_page("index.html", fill(k_page, {{"path", json((home / "pattern.png").string()).dump()}}));

  auto app = start_app(app_env());
  auto w = main_window(*app);
  ASSERT_TRUE(w) << app_err();
  const auto report = page_report("images");
  ASSERT_TRUE(report);
  const json& got = *report;

  std::vector<std::uint8_t> pattern_rgba;
  for (std::uint32_t y = 0; y < 3; ++y)
    for (std::uint32_t x = 0; x < 5; ++x) {
      const auto rgb = testing_support::png_pattern_rgb(x, y);
      pattern_rgba.insert(pattern_rgba.end(), {rgb[0], rgb[1], rgb[2], 255});
    }
  const auto image = [](int width, int height, const json& rgba) {
    return json{
        {"ok", {{"size", {{"ok", {{"width", width}, {"height", height}}}}}, {"rgba", rgba}}}};
  };
  const json decoded = image(5, 3, {{"ok", pattern_rgba}});
  const json cut_short = {{"err", "could not read the image: the data ends before the image does"}};

  const std::pair<std::string, json> expected[] = {
      {"new", image(2, 1, {{"ok", {1, 2, 3, 4, 250, 251, 252, 0}}})},
      {"from_bytes list", decoded},
      {"from_bytes typed array", decoded},
      {"from_bytes ArrayBuffer", decoded},
      {"from_path", decoded},
      {"cut list", cut_short},
      {"cut payload", cut_short},
      {"rgba over its bound",
       image(1025, 1024,
             {{"err", "image too large for rgba: 1025 x 1024 (at most 1048576 pixels)"}})},
      {"slow svg", {{"err", k_unread}}},
      {"budget filled", {{"ok", {"number", "number"}}}},
      {"over the budget", {{"err", "no room for a 8192 x 8192" + k_full}}},
  };
  for (const auto& [name, result] : expected) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(got.contains(name)) << got.dump().substr(0, 2000);
    EXPECT_EQ(got[name]["result"], result);
    EXPECT_EQ(got[name]["next"], json({{"ok", "value from env"}}));
  }
  // Decoding on the loop would let at most one call through for each image
  // (the one sent before it ends); beside the loop, thousands come through.
  EXPECT_GE(got["budget filled"]["during"].get<int>(), 10) << got["budget filled"].dump();
  close_and_expect_status_0(*app, *w);
}

// Three web views the page adds to its window each decode one of the largest
// images: two fit in the program's budget and the third is refused, as is
// the main page's next image, until a view lets its image go. The web views
// tell the page over a broadcast channel.
constexpr const char* k_spread_page = R"(<!doctype html><script>
const inv = (cmd, args) => window.__velloran.invoke(cmd, args);
const settle = p => p.then(v => ({ok: v}), e => ({err: e}));
const views = new BroadcastChannel('views');
const made = {};
let all, closed;
const allMade = new Promise(r => all = r), oneClosed = new Promise(r => closed = r);
views.onmessage = ({data}) => {
  if (data.closed) closed();
  if (!data.made) return;
  made[data.made] = data.result;
  if (Object.keys(made).length === 3) all();
};
(async () => {
  const out = {page: 'spread'};
  for (const label of ['v1', 'v2', 'v3'])
    await inv('plugin:webview|create_webview', {windowLabel: 'main', options:
        {label, url: location.origin + '/view.html#' + label, x: 0, y: 0, width: 40, height: 40}});
  await allMade;
  out.views = Object.values(made).map(r => r.ok !== undefined ? typeof r.ok : r);
  const pixel = {rgba: [1, 2, 3, 4], width: 1, height: 1};
  out.full = await settle(inv('plugin:image|new', pixel));
  views.postMessage({close: Object.keys(made).find(label => made[label].ok !== undefined)});
  await oneClosed;
  const after = await settle(inv('plugin:image|new', pixel));
  out.after = typeof after.ok;
  await fetch('/report', {method: 'POST', body: JSON.stringify(out)});
})().catch(e => fetch('/report', {method: 'POST', body: JSON.stringify({page: 'failed', error: String(e)})}));
</script>)";

constexpr const char* k_view_page = R"(<!doctype html><script>
const inv = (cmd, args) => window.__velloran.invoke(cmd, args);
const label = location.hash.slice(1);
const views = new BroadcastChannel('views');
(async () => {
  const big = new Uint8Array(await (await fetch('/big.png')).arrayBuffer());
  const result = await inv('plugin:image|from_bytes', big).then(v => ({ok: v}), e => ({err: e}));
  views.onmessage = async ({data}) => {
    if (data.close !== label) return;
    await inv('plugin:resources|close', {rid: result.ok});
    views.postMessage({closed: label});
  };
  views.postMessage({made: label, result});
})();
</script>)";

TEST_F(PageImages, ImagesSpreadOverAddedWebViewsStopAtTheProgramsBudget) {
  // 67108864 pixels, the most one image may have, in a few kilobytes.
  write_file(pages() / "big.png", make_png({8192, 8192, false, true}));
  write_page("index.html", k_spread_page);
  write_page("view.html", k_view_page);

  auto app = start_app(app_env());
  auto w = main_window(*app);
  ASSERT_TRUE(w) << app_err();
  const auto report = page_report("spread");
  ASSERT_TRUE(report);
  const json& got = *report;
  // Which view is refused depends on which decoding starts last.
  auto sorted = [](std::vector<json> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(sorted({got["views"].begin(), got["views"].end()}),
            sorted({"number", "number", json{{"err", "no room for a 8192 x 8192" + k_full}}}))
      << got.dump();
  EXPECT_EQ(got["full"], json({{"err", "no room for a 1 x 1" + k_full}}));
  EXPECT_EQ(got["after"], "number");
  close_and_expect_status_0(*app, *w);
}

}  // namespace
