"""What a row of the loop-hold table is, and files rows often serve.

A Case runs in a fresh run of the program's test build, on the local HTTPS
site. Its page (index.html of the site) runs `setup` (not measured), then
`work` while two probes watch the program's main loop:

- a command call (`plugin:app|name`) sent again as soon as the last one is
  answered, from the page itself; its longest answer time;
- a ping of the main window through the X server (_NET_WM_PING, which the
  toolkit answers on the main loop), sent every few milliseconds from
  outside; its longest answer time. Page script stalls do not show here.

`setup` and `work` are bodies of async functions. They see `ctx` (an object
shared between them) and the page's helpers (loop_hold.py, PAGE_HELPERS):
inv, settle, file, addViews, addWindows, items, ... `work` returns a value,
summed up in the table (keep it small: counts, first error text).

Rows live in cases/*.py, one list CASES per file, so each area keeps its own
file. Add a row there; the runner picks every file up.
"""
import dataclasses
import struct
import zlib


@dataclasses.dataclass
class Case:
    name: str
    work: str
    setup: str = ""
    # Files and pages the site serves by name (bytes or text), beside index.html.
    files: dict = dataclasses.field(default_factory=dict)
    # Files put into the program's home folder, by path in it; `setup` and
    # `work` see that folder's path as HOME_DIR.
    home_files: dict = dataclasses.field(default_factory=dict)
    # Sample the memory of the process tree (the multiplying cases).
    memory: bool = False
    # Environment of the program, beside what every run gets.
    env: dict = dataclasses.field(default_factory=dict)
    # A soft limit on open files for the program (RLIMIT_NOFILE), or None.
    nofile: int = None
    # Seconds before the row is written down as never answered.
    timeout: int = 600


def png_1bit(width, height):
    """A PNG of 1-bit grey, all black: a large image in a few kilobytes."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    row = b"\0" + b"\0" * ((width + 7) // 8)
    packed = zlib.compressobj(9)
    body = b"".join(packed.compress(row) for _ in range(height)) + packed.flush()
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 1, 0, 0, 0, 0)) +
            chunk(b"IDAT", body) + chunk(b"IEND", b""))


# An SVG of 244 bytes that takes seconds to minutes to draw.
SLOW_SVG = (b"<svg xmlns='http://www.w3.org/2000/svg' width='4000' height='4000'>"
            b"<filter id='f'><feGaussianBlur stdDeviation='200'/></filter>"
            b"<rect width='4000' height='4000' filter='url(#f)'/></svg>")
