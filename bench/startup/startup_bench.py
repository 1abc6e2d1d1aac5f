#!/usr/bin/env python3
"""Start-up benchmark: time from exec to the main window mapped and to the
first page load finished, CPU time used by the process tree in the 10 s after
the load, and memory (PSS, and private memory, summed over the process tree)
at the end of those 10 s, on a small local HTTPS page.

Usage: bench/startup/startup_bench.py BUILD_DIR [RUNS]

Runs the test build of the program (BUILD_DIR/tests/velloran_testbuild,
whose site is the local server and which trusts that server's certificate)
and Debian's `surf` on the same page, runs of the two interleaved, each with
a fresh profile and session bus, and prints the ratios of the medians
(program / surf). surf is installed with apt-get when missing (as root, or
through sudo); install it by hand with `apt-get install surf` otherwise.
Neither browser is told how to render: each runs as it would for a user.
Needs xdotool, openssl, dbus; starts tools/test-session.sh when DISPLAY is
not set.
"""
import http.server
import json
import os
import shutil
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

if not os.environ.get("DISPLAY"):
    os.execvp(os.path.join(ROOT, "tools", "test-session.sh"),
              [os.path.join(ROOT, "tools", "test-session.sh"), sys.executable] + sys.argv)

sys.path.insert(0, os.path.join(ROOT, "bench"))
from process_tree import descendants, memory_kib  # noqa: E402

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 5
APP = os.path.join(BUILD, "tests", "velloran_testbuild")

PAGE = b"""<!doctype html><html><head><title>bench</title>
<style>body{font:16px sans-serif;margin:2em}</style></head>
<body><h1>Start-up page</h1><p>A small page.</p>
<script>addEventListener("load", () => fetch("/loaded?" + Date.now()));</script>
</body></html>"""

loaded = threading.Event()


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path.startswith("/loaded"):
            loaded.set()
            body = b""
        elif self.path == "/":
            body = PAGE
        else:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def start_server(tmp):
    cert, key = os.path.join(tmp, "cert.pem"), os.path.join(tmp, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj",
                    "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", key, "-out", cert], check=True, capture_output=True)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, cert


def tree_memory_kib(pid):
    """PSS and private memory (USS) summed over the process tree. PSS shares
    a library's pages among every process on the machine that maps them, so
    it moves with whatever else runs; private memory does not."""
    memory = memory_kib(pid)
    return memory.get("Pss", 0), memory.get("Private_Clean", 0) + memory.get("Private_Dirty", 0)


def cpu_seconds(pid):
    """CPU time of the process tree's live threads, from the scheduler's
    nanosecond counts (the tick counts of /proc/PID/stat are too coarse
    for an idle browser)."""
    total = 0
    for p in descendants(pid):
        try:
            tasks = os.listdir(f"/proc/{p}/task")
        except OSError:
            continue
        for t in tasks:
            try:
                with open(f"/proc/{p}/task/{t}/schedstat") as f:
                    total += int(f.read().split()[0])
            except (OSError, ValueError, IndexError):
                pass
    return total / 1e9


def window_mapped(pid):
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                       capture_output=True, text=True)
    return r.returncode == 0 and r.stdout.strip() != ""


AFTER_LOAD = 10.0


def measure(argv, env, deadline=60.0):
    loaded.clear()
    bus = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1",
                          "--print-pid=1"], capture_output=True, text=True, check=True)
    address, bus_pid = bus.stdout.split("\n")[:2]
    env = dict(env, DBUS_SESSION_BUS_ADDRESS=address)
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    mapped = load = cpu = None
    pss = uss = 0
    try:
        while time.monotonic() - start < deadline and (mapped is None or load is None):
            if mapped is None and window_mapped(proc.pid):
                mapped = time.monotonic() - start
            if load is None and loaded.is_set():
                load = time.monotonic() - start
                cpu_at_load = cpu_seconds(proc.pid)
            time.sleep(0.005)
        if load is not None:
            time.sleep(max(0.0, AFTER_LOAD - (time.monotonic() - start - load)))
            cpu = cpu_seconds(proc.pid) - cpu_at_load
            pss, uss = tree_memory_kib(proc.pid)
    finally:
        for p in reversed(descendants(proc.pid)):
            try:
                os.kill(p, 9)
            except OSError:
                pass
        proc.wait()
        os.kill(int(bus_pid), 15)
    return mapped, load, pss, cpu, uss


def medians(samples):
    ok = [s for s in samples if None not in s]
    if not ok:
        return None, 0
    return [statistics.median(s[i] for s in ok) for i in range(5)], len(ok)


def report(name, samples):
    med, n = medians(samples)
    if med is None:
        print(f"{name:10s} no successful run")
        return None
    print(f"{name:10s} runs {n}/{len(samples)}  window mapped {med[0] * 1000:7.1f} ms  "
          f"page loaded {med[1] * 1000:7.1f} ms  PSS {med[2] / 1024:7.1f} MiB  "
          f"private {med[4] / 1024:7.1f} MiB  CPU after load {med[3] * 1000:7.1f} ms in "
          f"{AFTER_LOAD:.0f} s")
    return med


def ratios(ours, theirs):
    if ours is None or theirs is None:
        return
    def ratio(i):
        return ours[i] / theirs[i] if theirs[i] else float("inf")
    print(f"ratio (velloran / surf): footprint {ratio(2):.2f}x (target <= 0.75)  "
          f"CPU after load {ratio(3):.2f}x (target <= 0.30)  "
          f"page loaded {ratio(1):.2f}x (target <= 1.00)  [private memory {ratio(4):.2f}x]")


def ensure_surf():
    if shutil.which("surf"):
        return True
    cmd = ["apt-get", "install", "-y", "-q", "surf"]
    if os.geteuid() != 0:
        cmd = ["sudo"] + cmd
    subprocess.run(cmd, env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"),
                   capture_output=True)
    return shutil.which("surf") is not None


def main():
    if not os.path.exists(APP):
        sys.exit(f"missing {APP}: build the velloran_testbuild target first")
    have_surf = ensure_surf()
    if not have_surf:
        print("surf could not be installed (apt-get install surf); measuring the program alone")
    with tempfile.TemporaryDirectory() as tmp:
        server, cert = start_server(tmp)
        port = server.server_address[1]
        base = dict(os.environ)
        # Each browser decides how to render by itself.
        base.pop("WEBKIT_DISABLE_COMPOSITING_MODE", None)
        results = {"velloran": [], "surf": []}

        def ours(i):
            home = os.path.join(tmp, f"home{i}")
            os.makedirs(home)
            env = dict(base, HOME=home, VELLORAN_TEST_SITE_HOST=f"127.0.0.1:{port}",
                       VELLORAN_TEST_SITE_CERT=cert)
            env.pop("XDG_DATA_HOME", None)
            results["velloran"].append(measure([APP], env))

        def theirs(i):
            home = os.path.join(tmp, f"surf{i}")
            os.makedirs(home)
            env = dict(base, HOME=home)
            env.pop("XDG_DATA_HOME", None)
            # -t: the local certificate is self-signed.
            results["surf"].append(measure(["surf", "-t", f"https://127.0.0.1:{port}/"], env))

        for i in range(RUNS):
            # Alternate which goes first, so drift of the machine falls on both.
            order = [ours, theirs] if i % 2 == 0 else [theirs, ours]
            for run in order:
                if run is theirs and not have_surf:
                    continue
                run(i)
        server.shutdown()
    med_ours = report("velloran", results["velloran"])
    med_surf = report("surf", results["surf"]) if have_surf else None
    ratios(med_ours, med_surf)
    print(json.dumps(results))


main()
