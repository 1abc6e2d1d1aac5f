"""Rows of the window group: the largest icon, and the most windows pages
make, each with a page that keeps a large buffer and a long document."""
from case import Case, png_1bit

HEAVY = """<!doctype html><title>heavy</title><script>
window.kept = new Uint8Array(256 * 1024 * 1024).fill(1);
document.body && (document.body.innerHTML = '<p>x</p>'.repeat(100000));
addEventListener('load', () => { document.body.innerHTML = '<p>x</p>'.repeat(100000); });
</script>"""

CASES = [
    Case("window set_icon: 4096 x 4096 PNG",
         setup="ctx.icon = Array.from(await file('icon.png'));",
         work="return settle(inv('plugin:window|set_icon', {value: ctx.icon}));",
         files={"icon.png": png_1bit(4096, 4096)}),
    Case("window create: 32 windows with heavy pages",
         work="await addWindows(32, 'heavy.html'); await sleep(10000); return 32;",
         files={"heavy.html": HEAVY}, memory=True),
]
