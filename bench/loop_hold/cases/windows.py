"""Rows of the window group: the largest icon, and the most windows pages
make, each with a page that keeps a large buffer and a long document."""
from case import Case, png_1bit

HEAVY = """<!doctype html><title>heavy</title><script>
window.kept = new Uint8Array(256 * 1024 * 1024).fill(1);
document.body && (document.body.innerHTML = '<p>x</p>'.repeat(100000));
addEventListener('load', () => { document.body.innerHTML = '<p>x</p>'.repeat(100000); });
</script>"""

# The same page, telling the main page once it keeps its buffer.
HEAVY_TELLING = """<!doctype html><title>heavy</title><script src="/loop-hold.js"></script><script>
window.kept = new Uint8Array(256 * 1024 * 1024).fill(1);
addEventListener('load', () => {
  document.body.innerHTML = '<p>x</p>'.repeat(100000);
  tell('kept');
});
</script>"""

CASES = [
    Case("window set_icon: 4096 x 4096 PNG",
         setup="ctx.icon = Array.from(await file('icon.png'));",
         work="return settle(inv('plugin:window|set_icon', {value: ctx.icon}));",
         files={"icon.png": png_1bit(4096, 4096)}),
    Case("window create: 32 windows with heavy pages",
         work="await addWindows(32, 'heavy.html'); await sleep(10000); return 32;",
         files={"heavy.html": HEAVY}, memory=True),
    # Until every page keeps its buffer, or a minute: the row above may end
    # before the pages of a loaded machine have all taken theirs.
    Case("window create: 32 windows with heavy pages, until all keep theirs or 60 s",
         work="""await addWindows(32, 'heavy-telling.html');
const until = performance.now() + 60000;
while (heard.length < 32 && performance.now() < until) await sleep(100);
return heard.length + ' of 32 pages keep their buffer';""",
         files={"heavy-telling.html": HEAVY_TELLING}, memory=True, timeout=900),
]
