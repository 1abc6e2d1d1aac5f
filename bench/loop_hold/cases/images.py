"""Rows of the image group: the largest images from bytes and by path, a
drawn format, answers of pixels, and images spread over added web views."""
from case import Case, SLOW_SVG, png_1bit

BIG = png_1bit(8192, 8192)  # 67108864 pixels, the most one image may have

# Each added view makes images until one is refused and tells the page.
VIEW_IMAGES = """<!doctype html><script src="/loop-hold.js"></script><script>
(async () => {
  const big = await file('big.png');
  let made = 0, refusal = null;
  while (refusal === null) {
    const r = await settle(inv('plugin:image|from_bytes', big));
    if (r.err !== undefined) refusal = r.err; else ++made;
  }
  tell({made, refusal});
})();
</script>"""

CASES = [
    Case("image from_bytes: 8192 x 8192 PNG",
         setup="ctx.big = await file('big.png');",
         work="return settle(inv('plugin:image|from_bytes', ctx.big));",
         files={"big.png": BIG}),
    Case("image from_bytes: 244-byte SVG with a blur",
         setup="ctx.svg = await file('slow.svg');",
         work="return settle(inv('plugin:image|from_bytes', ctx.svg));",
         files={"slow.svg": SLOW_SVG}),
    Case("image from_path: 8192 x 8192 PNG",
         work="return settle(inv('plugin:image|from_path', {path: HOME_DIR + '/big.png'}));",
         home_files={"big.png": BIG}),
    Case("image rgba: 1024 x 1024",
         setup="ctx.rid = await inv('plugin:image|from_bytes', await file('mega.png'));",
         work="const px = await inv('plugin:image|rgba', {rid: ctx.rid}); return px.length;",
         files={"mega.png": png_1bit(1024, 1024)}),
    Case("image new: 261632 pixels from a list",
         setup="ctx.rgba = new Array(512 * 511 * 4).fill(7);",
         work="return settle(inv('plugin:image|new', {rgba: ctx.rgba, width: 512, height: 511}));"),
    Case("images: main page and 3 added web views, each until refused",
         work="await addViews(3, 'view.html');"
              "const big = await file('big.png');"
              "let made = 0, refusal = null;"
              "while (refusal === null) {"
              "  const r = await settle(inv('plugin:image|from_bytes', big));"
              "  if (r.err !== undefined) refusal = r.err; else ++made;"
              "}"
              "const views = await hear(3);"
              "return {made: made + views.reduce((n, v) => n + v.made, 0), refusal};",
         files={"big.png": BIG, "view.html": VIEW_IMAGES}, memory=True),
]
