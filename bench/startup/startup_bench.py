#!/usr/bin/env python3
"""Start-up benchmark: time from exec to the main window mapped and to the
first page load finished, and memory (PSS summed over the process tree) once
the page has loaded, on a small local HTTPS page.

Usage: bench/startup/startup_bench.py BUILD_DIR [RUNS]

Runs the test build of the program (BUILD_DIR/tests/velloran_testbuild,
whose site is the local server and which trusts that server's certificate)
and, in the same run, Debian's `surf` on the same page when it can be
installed. Needs xdotool, openssl, dbus; starts tools/test-session.sh when
DISPLAY is not set.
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


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            continue
        children.setdefault(ppid, []).append(int(entry))
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def pss_kib(pid):
    total = 0
    for p in descendants(pid):
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def window_mapped(pid):
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                       capture_output=True, text=True)
    return r.returncode == 0 and r.stdout.strip() != ""


def measure(argv, env, deadline=60.0):
    loaded.clear()
    bus = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1",
                          "--print-pid=1"], capture_output=True, text=True, check=True)
    address, bus_pid = bus.stdout.split("\n")[:2]
    env = dict(env, DBUS_SESSION_BUS_ADDRESS=address)
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    mapped = load = None
    try:
        while time.monotonic() - start < deadline and (mapped is None or load is None):
            if mapped is None and window_mapped(proc.pid):
                mapped = time.monotonic() - start
            if load is None and loaded.is_set():
                load = time.monotonic() - start
            time.sleep(0.005)
        time.sleep(0.5)  # let the engine settle before reading memory
        pss = pss_kib(proc.pid)
    finally:
        for p in reversed(descendants(proc.pid)):
            try:
                os.kill(p, 9)
            except OSError:
                pass
        proc.wait()
        os.kill(int(bus_pid), 15)
    return mapped, load, pss


def report(name, samples):
    ok = [s for s in samples if s[0] is not None and s[1] is not None]
    if not ok:
        print(f"{name:10s} no successful run")
        return
    med = lambda i: statistics.median(s[i] for s in ok)
    print(f"{name:10s} runs {len(ok)}/{len(samples)}  window mapped {med(0) * 1000:7.1f} ms  "
          f"page loaded {med(1) * 1000:7.1f} ms  PSS {med(2) / 1024:7.1f} MiB")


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
    with tempfile.TemporaryDirectory() as tmp:
        server, cert = start_server(tmp)
        port = server.server_address[1]
        base = dict(os.environ, WEBKIT_DISABLE_COMPOSITING_MODE="1")
        results = {"velloran": []}
        for i in range(RUNS):
            home = os.path.join(tmp, f"home{i}")
            os.makedirs(home)
            env = dict(base, HOME=home, VELLORAN_TEST_SITE_HOST=f"127.0.0.1:{port}",
                       VELLORAN_TEST_SITE_CERT=cert)
            env.pop("XDG_DATA_HOME", None)
            results["velloran"].append(measure([APP], env))
        if ensure_surf():
            results["surf"] = []
            for i in range(RUNS):
                home = os.path.join(tmp, f"surf{i}")
                os.makedirs(home)
                # -t: the local certificate is self-signed.
                results["surf"].append(measure(["surf", "-t", f"https://127.0.0.1:{port}/"],
                                               dict(base, HOME=home)))
        else:
            print("surf could not be installed; measuring the program alone")
        server.shutdown()
    for name, samples in results.items():
        report(name, samples)
    print(json.dumps({k: v for k, v in results.items()}))


main()
