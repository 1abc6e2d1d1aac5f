"""Rows of windows pages make: the most windows, each with a page that keeps
a large buffer and a long document."""
from case import Case

HEAVY = """<!doctype html><title>heavy</title><script>
window.kept = new Uint8Array(256 * 1024 * 1024).fill(1);
document.body && (document.body.innerHTML = '<p>x</p>'.repeat(100000));
addEventListener('load', () => { document.body.innerHTML = '<p>x</p>'.repeat(100000); });
</script>"""

CASES = [
    Case("window create: 32 windows with heavy pages",
         work="await addWindows(32, 'heavy.html'); await sleep(10000); return 32;",
         files={"heavy.html": HEAVY}, memory=True),
]
