#!/usr/bin/env python3
"""Loop-hold benchmark: for each row of cases/*.py, the longest time the
program's main loop is held while a site page sends a command at its
bounds, and the peak memory of the program's process tree meanwhile.

Usage: bench/loop_hold/loop_hold.py BUILD_DIR [--json FILE] [WORD...]

Runs BUILD_DIR/tests/velloran_testbuild (whose site is the local server of
tests/startup/https_site.py, and which trusts that server's certificate)
once per row, with a fresh home folder and session bus; only the rows whose
name holds one of the WORDs, when some are given. Prints a Markdown table:
how long the work took, the longest answer of a command call and of an X
ping of the main window sent during it (case.py says what each shows), the
peak PSS and RSS of the process tree, and what the work answered. Targets:
no hold over 1 s (aim: 100 ms); peak under 3 GiB. Needs xdotool, openssl,
dbus; starts tools/test-session.sh when DISPLAY is not set.
"""
import ctypes
import importlib.util
import json
import os
import resource
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

if not os.environ.get("DISPLAY"):
    script = os.path.join(ROOT, "tools", "test-session.sh")
    os.execvp(script, [script, sys.executable] + sys.argv)

sys.path.insert(0, HERE)
sys.path.insert(0, os.path.dirname(HERE))
from process_tree import descendants, memory_kib  # noqa: E402

# The page's helpers, served as /loop-hold.js to every page of the site.
PAGE_HELPERS = r"""
const inv = (cmd, args) => window.__velloran.invoke(cmd, args);
const settle = p => p.then(v => ({ok: v === undefined ? null : v}), e => ({err: String(e)}));
const sleep = ms => new Promise(r => setTimeout(r, ms));
const post = body => fetch('/report', {method: 'POST', body: JSON.stringify(body)});
// The bytes of a file of the site.
const file = async name => new Uint8Array(await (await fetch('/' + name)).arrayBuffer());
// n web views added to the main window, labelled v0, v1, ..., each showing
// `path` with its label after '#'.
const addViews = async (n, path) => {
  const labels = [];
  for (let i = 0; i < n; ++i) {
    const label = 'v' + i;
    await inv('plugin:webview|create_webview', {windowLabel: 'main', options:
        {label, url: location.origin + '/' + path + '#' + label, x: 0, y: 0, width: 64, height: 64}});
    labels.push(label);
  }
  return labels;
};
// n windows made by the page, labelled w0, w1, ..., each showing `path`.
const addWindows = async (n, path) => {
  const labels = [];
  for (let i = 0; i < n; ++i) {
    const label = 'w' + i;
    await inv('plugin:window|create', {options:
        {label, url: location.origin + '/' + path + '#' + label, width: 320, height: 240}});
    labels.push(label);
  }
  return labels;
};
// What the site's pages tell each other (same origin): hear(n) waits for n.
const channel = new BroadcastChannel('loop-hold');
const heard = [];
channel.onmessage = ({data}) => heard.push(data);
const hear = async n => { while (heard.length < n) await sleep(20); return heard.slice(0, n); };
const tell = data => channel.postMessage(data);
// n menu items of `kind` made with `options`, a hundred calls at a time:
// their ids.
const items = async (n, options, kind = 'item') => {
  const out = [];
  for (let i = 0; i < n; i += 100) {
    const batch = await Promise.all(Array.from({length: Math.min(100, n - i)},
        () => inv('plugin:menu|new', {kind, options})));
    for (const [rid] of batch) out.push(rid);
  }
  return out;
};
// A menu holding one submenu of n items made with `options`: [menu, submenu].
const bigMenu = async (n, options) => {
  const sub = (await inv('plugin:menu|new', {kind: 'submenu', options: {text: 'Many'}}))[0];
  for (let i = 0; i < n; i += 10000)
    await inv('plugin:menu|append', {rid: sub, items: await items(Math.min(10000, n - i), options)});
  const menu = (await inv('plugin:menu|new', {kind: 'menu', options: {items: [sub]}}))[0];
  return [menu, sub];
};
"""

MAIN_PAGE = """<!doctype html><title>loop hold</title>
<script src="/loop-hold.js"></script><script>
const HOME_DIR = %(home)s;
(async () => {
  const ctx = {};
  try {
    await (async () => { %(setup)s })();
  } catch (e) {
    await post({page: 'result', setupFailed: String(e)});
    return;
  }
  await post({page: 'ready'});
  while ((await fetch('/go.txt', {cache: 'no-store'})).status !== 200) await sleep(20);
  // The prober stops when the page's root element says so. A local flag set
  // once was read stale by the engine's optimizing compiler once the loop had
  // run some 50,000 times: the prober never stopped, and its call of the
  // moment was written down as never answered.
  const probe = document.documentElement.dataset;
  probe.run = 'yes';
  let calls = 0, worst = 0, pending = null;
  (async () => {
    while (probe.run === 'yes') {
      pending = performance.now();
      await settle(inv('plugin:app|name', {}));
      worst = Math.max(worst, performance.now() - pending);
      pending = null;
      ++calls;
    }
  })();
  const start = performance.now();
  let result;
  try {
    result = await (async () => { %(work)s })();
  } catch (e) {
    result = {threw: String(e)};
  }
  const end = performance.now();
  probe.run = 'no';
  // A probe call that waits 30 s is written down as never answered.
  while (pending !== null && performance.now() - pending < 30000) await sleep(20);
  const unanswered = pending === null ? 0 : performance.now() - pending;
  await post({page: 'result', ms: end - start, worstCallMs: Math.max(worst, unanswered), calls,
              unanswered: pending !== null,
              result: JSON.stringify(result === undefined ? null : result).slice(0, 160)});
})();
</script>"""


def load_cases():
    cases = []
    folder = os.path.join(HERE, "cases")
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".py"):
            continue
        spec = importlib.util.spec_from_file_location("cases_" + name[:-3],
                                                      os.path.join(folder, name))
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        cases.extend(module.CASES)
    return cases


# ---- the process tree's memory ----------------------------------------------

class Sampler(threading.Thread):
    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.stop, self.pss, self.rss = pid, threading.Event(), 0, 0

    def run(self):
        while not self.stop.is_set():
            memory = memory_kib(self.pid)
            self.pss = max(self.pss, memory.get("Pss", 0))
            self.rss = max(self.rss, memory.get("Rss", 0))
            self.stop.wait(0.1)


# ---- the X ping -------------------------------------------------------------

CLIENT_MESSAGE, SUBSTRUCTURE_NOTIFY = 33, 1 << 19
X = ctypes.CDLL("libX11.so.6")
X.XOpenDisplay.restype = ctypes.c_void_p
X.XOpenDisplay.argtypes = [ctypes.c_char_p]
X.XDefaultRootWindow.restype = ctypes.c_ulong
X.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
X.XInternAtom.restype = ctypes.c_ulong
X.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
X.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
X.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                         ctypes.c_void_p]
X.XFlush.argtypes = [ctypes.c_void_p]
X.XPending.argtypes = [ctypes.c_void_p]
X.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
X.XConnectionNumber.argtypes = [ctypes.c_void_p]
X.XCloseDisplay.argtypes = [ctypes.c_void_p]
ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
X.XSetErrorHandler(ERROR_HANDLER)  # a window gone between pings is no reason to end


class Pinger(threading.Thread):
    """Pings a window of the program as window managers do: the toolkit
    answers on its main loop, to the root window, where this listens."""

    def __init__(self, window):
        super().__init__(daemon=True)
        self.window, self.stop, self.worst, self.pings = window, threading.Event(), 0.0, 0
        self.dpy = X.XOpenDisplay(None)
        self.root = X.XDefaultRootWindow(self.dpy)
        self.protocols = X.XInternAtom(self.dpy, b"WM_PROTOCOLS", 0)
        self.ping = X.XInternAtom(self.dpy, b"_NET_WM_PING", 0)
        X.XSelectInput(self.dpy, self.root, SUBSTRUCTURE_NOTIFY)
        self.fd = X.XConnectionNumber(self.dpy)

    def run(self):
        event = ctypes.create_string_buffer(192)
        serial, sent, answered = 0, time.monotonic(), True
        while not self.stop.is_set():
            serial += 1
            ctypes.memset(event, 0, 192)
            struct.pack_into("i", event, 0, CLIENT_MESSAGE)
            struct.pack_into("QQi", event, 32, self.window, self.protocols, 32)
            struct.pack_into("qqq", event, 56, self.ping, serial, self.window)
            X.XSendEvent(self.dpy, self.window, 0, 0, event)
            X.XFlush(self.dpy)
            sent = time.monotonic()
            answered = False
            while not answered:
                while X.XPending(self.dpy) and not answered:
                    X.XNextEvent(self.dpy, event)
                    kind = struct.unpack_from("i", event, 0)[0]
                    atom, number = struct.unpack_from("qq", event, 56)
                    answered = kind == CLIENT_MESSAGE and atom == self.ping and number == serial
                if not answered:
                    if self.stop.is_set():
                        break
                    select.select([self.fd], [], [], 0.05)
            if answered:
                self.worst = max(self.worst, time.monotonic() - sent)
                self.pings += 1
            time.sleep(0.005)
        # A ping still out at the end counts as long as it has waited.
        if not answered:
            self.worst = max(self.worst, time.monotonic() - sent)
        X.XCloseDisplay(self.dpy)


def main_window(pid, deadline):
    while time.monotonic() < deadline:
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name",
                            "^Velloran$"], capture_output=True, text=True)
        if r.returncode == 0 and r.stdout.split():
            return int(r.stdout.split()[0])
        time.sleep(0.1)
    return None


# ---- one row ----------------------------------------------------------------

class Site:
    def __init__(self, tmp):
        self.tmp, self.pages = tmp, os.path.join(tmp, "pages")
        self.log = os.path.join(tmp, "requests.log")
        os.makedirs(self.pages)
        self.cert, key = os.path.join(tmp, "cert.pem"), os.path.join(tmp, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj",
                        "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", key, "-out", self.cert], check=True, capture_output=True)
        self.server = subprocess.Popen(
            [sys.executable, os.path.join(ROOT, "tests", "startup", "https_site.py"), self.cert,
             key, self.log, self.pages], stdout=subprocess.PIPE, text=True)
        self.port = int(self.server.stdout.readline())

    def reports(self, since):
        out = {}
        try:
            with open(self.log) as f:
                f.seek(since)
                for line in f:
                    entry = json.loads(line)
                    if entry["path"] == "/report":
                        body = json.loads(entry["body"])
                        out[body["page"]] = body
        except (OSError, ValueError):
            pass
        return out

    def log_size(self):
        return os.path.getsize(self.log) if os.path.exists(self.log) else 0


def run_case(site, app, case):
    for name in os.listdir(site.pages):
        os.remove(os.path.join(site.pages, name))
    for name, content in case.files.items():
        with open(os.path.join(site.pages, name), "wb") as f:
            f.write(content.encode() if isinstance(content, str) else content)
    with open(os.path.join(site.pages, "loop-hold.js"), "w") as f:
        f.write(PAGE_HELPERS)
    home = tempfile.mkdtemp(dir=site.tmp)
    for name, content in case.home_files.items():
        path = os.path.join(home, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content.encode() if isinstance(content, str) else content)
    with open(os.path.join(site.pages, "index.html"), "w") as f:
        f.write(MAIN_PAGE % {"setup": case.setup, "work": case.work, "home": json.dumps(home)})
    since = site.log_size()
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                           stdout=subprocess.PIPE, text=True)
    env = dict(os.environ, HOME=home, DBUS_SESSION_BUS_ADDRESS=bus.stdout.readline().strip(),
               VELLORAN_TEST_SITE_HOST=f"127.0.0.1:{site.port}",
               VELLORAN_TEST_SITE_CERT=site.cert, SSL_CERT_FILE=site.cert, NO_AT_BRIDGE="1")
    env.pop("XDG_DATA_HOME", None)
    env.update(case.env)

    def limits():
        if case.nofile:
            hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
            resource.setrlimit(resource.RLIMIT_NOFILE, (case.nofile, hard))

    proc = subprocess.Popen([app], env=env, stdout=subprocess.DEVNULL,
                            stderr=open(os.path.join(site.tmp, "app.err"), "w"),
                            preexec_fn=limits)
    row = {"name": case.name}
    sampler = pinger = None
    try:
        deadline = time.monotonic() + 120
        while "ready" not in site.reports(since) and time.monotonic() < deadline:
            if "result" in site.reports(since):
                break
            time.sleep(0.05)
        window = main_window(proc.pid, deadline)
        reports = site.reports(since)
        if "result" in reports or window is None or "ready" not in reports:
            row["failed"] = reports.get("result", {}).get("setupFailed", "did not start")
            return row
        sampler, pinger = Sampler(proc.pid), Pinger(window)
        sampler.start()
        pinger.start()
        with open(os.path.join(site.pages, "go.txt"), "w") as f:
            f.write("go")
        deadline = time.monotonic() + case.timeout
        while "result" not in site.reports(since) and time.monotonic() < deadline:
            if proc.poll() is not None:
                break
            time.sleep(0.05)
        result = site.reports(since).get("result")
        if result is None:
            row["failed"] = ("the program ended" if proc.poll() is not None
                             else f"no answer in {case.timeout} s")
        else:
            row.update(ms=result["ms"], call_ms=result["worstCallMs"], result=result["result"])
            if result["unanswered"]:
                row["result"] += " (a probe call was never answered)"
    finally:
        for thread in (pinger, sampler):
            if thread:
                thread.stop.set()
                thread.join()
        if pinger:
            row.update(ping_ms=pinger.worst * 1000, pings=pinger.pings)
        if sampler:
            row.update(pss_mib=sampler.pss / 1024, rss_mib=sampler.rss / 1024)
        for p in reversed(descendants(proc.pid)):
            try:
                os.kill(p, signal.SIGKILL)
            except OSError:
                pass
        proc.wait()
        bus.kill()
        bus.wait()
        shutil.rmtree(home, ignore_errors=True)
    return row


def table(rows):
    print("| case | work ms | longest call ms | longest ping ms | peak PSS MiB | peak RSS MiB "
          "| answer |")
    print("|---|---:|---:|---:|---:|---:|---|")
    for r in rows:
        if "failed" in r and "ms" not in r:
            print(f"| {r['name']} | – | – | {r.get('ping_ms', 0):.0f} | "
                  f"{r.get('pss_mib', 0):.0f} | {r.get('rss_mib', 0):.0f} | "
                  f"FAILED: {r['failed']} |")
            continue
        answer = r["result"].replace("|", "\\|")
        print(f"| {r['name']} | {r['ms']:.0f} | {r['call_ms']:.0f} | {r['ping_ms']:.0f} | "
              f"{r['pss_mib']:.0f} | {r['rss_mib']:.0f} | {answer} |")


def main():
    args = sys.argv[1:]
    if not args:
        sys.exit(__doc__)
    build = os.path.abspath(args.pop(0))
    json_out = None
    if "--json" in args:
        at = args.index("--json")
        json_out = args[at + 1]
        del args[at:at + 2]
    app = os.path.join(build, "tests", "velloran_testbuild")
    cases = [c for c in load_cases() if not args or any(w in c.name for w in args)]
    tmp = tempfile.mkdtemp(prefix="loop-hold-")
    site = Site(tmp)
    rows = []
    try:
        for case in cases:
            print(f"... {case.name}", file=sys.stderr, flush=True)
            rows.append(run_case(site, app, case))
    finally:
        site.server.kill()
        if os.environ.get("LOOP_HOLD_KEEP"):
            print("kept", tmp, file=sys.stderr)
        else:
            shutil.rmtree(tmp, ignore_errors=True)
    table(rows)
    if json_out:
        with open(json_out, "w") as f:
            json.dump(rows, f, indent=1)


if __name__ == "__main__":
    main()
