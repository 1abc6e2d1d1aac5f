// The "image" group end to end: the site's page in the real program makes
// images from pixels, from image files (as a list of bytes, as a byte payload
// and by path) and reads them back; cut files, an image too large to read
// back and images past the web view's budget are refused with their texts,
// and the program goes on answering.

#include <cstdint>
#include <vector>

#include "page_calls.hpp"
#include "support/png.hpp"

namespace {

using namespace app_run;
using nlohmann::json;
using page_calls::fill;
using PageImages = page_calls::PageCalls;
using testing_support::make_png;
using testing_support::write_file;

// Each step's answer as {ok} or {err}, with the next get_env_var call's
// answer and time.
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
    // Two of the largest images fill the web view's budget.
    ['budget filled', async () => {
      for (let i = 0; i < 2; ++i) held.push(await inv('plugin:image|from_bytes', big));
      return held.map(rid => typeof rid);
    }],
    ['over the budget', () => inv('plugin:image|from_bytes', big)],
  ];
  const out = {page: 'images'};
  for (const [name, step] of steps) {
    const result = await settle(step());
    const start = performance.now();
    const next = await settle(inv('get_env_var', {name: 'VELLORAN_E2E_VALUE'}));
    out[name] = {result, next, ms: performance.now() - start};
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
  write_page("index.html", fill(k_page, {{"path", json((home / "pattern.png").string()).dump()}}));

  auto app = start_app(app_env());
  auto w = main_window(*app);
  ASSERT_TRUE(w) << app_err();
  ASSERT_TRUE(eventually(
      [&] {
        auto r = reports();
        return r.contains("images") || r.contains("failed");
      },
      120s))
      << read_file(site_log()) << app_err();
  auto r = reports();
  ASSERT_TRUE(r.contains("images")) << json(r).dump();
  const json& got = r["images"];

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
      {"budget filled", {{"ok", {"number", "number"}}}},
      {"over the budget",
       {{"err",
         "no room for a 8192 x 8192 image: the images of this web view hold 134217728 of their "
         "134217728 pixels; release some with plugin:resources|close"}}},
  };
  for (const auto& [name, result] : expected) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(got.contains(name)) << got.dump().substr(0, 2000);
    EXPECT_EQ(got[name]["result"], result);
    EXPECT_EQ(got[name]["next"], json({{"ok", "value from env"}}));
    EXPECT_LT(got[name]["ms"].get<double>(), 1000.0);
  }
  close_and_expect_status_0(*app, *w);
}

}  // namespace
