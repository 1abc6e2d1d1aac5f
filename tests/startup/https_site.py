#!/usr/bin/env python3
"""A small web site on loopback for end-to-end tests.

Usage: https_site.py CERT KEY LOG [PAGES] [--plain] [--port=N]
Prints the port it listens on (0 when it cannot listen on the port asked
for), then serves until killed; --plain serves plain http instead of https.
Every request is appended to LOG as one JSON line: path, user agent, cookie
header, and for a POST its body. "/" serves PAGES/index.html when there is
one, else a small page that sets a persistent cookie and asks the shell's
command groups a few questions, sending the answers back as
GET /report?<JSON>; other paths serve files of PAGES. A query "delay=MS"
holds the answer back that long (a slow page); "attachment=NAME" serves a
file with "Content-Disposition: attachment" naming NAME; "stall=MS" sends
the head and the first half of a file's body, then waits that long before
the rest; "hold=NAME" sends the head and the first half, then the rest once
PAGES/NAME exists; "cut=1" sends the head and the first half, then closes
the connection; "csp=POLICY" serves the file with that
Content-Security-Policy. "/redirect?to=URL" answers with a redirect there;
"/stream?chunks=N&every=MS" sends N chunks of 64 KiB, one every MS
milliseconds (as an attachment with "attachment=NAME"; with "hold=NAME",
of no declared length, ending only once PAGES/NAME exists); "/exists?NAME"
answers 200 when PAGES/NAME exists, else 404, readable by any origin.
"""
import http.server
import json
import os
import ssl
import sys
import time
import urllib.parse

args = [a for a in sys.argv[1:] if not a.startswith("--")]
plain = "--plain" in sys.argv[1:]
port = 0
for a in sys.argv[1:]:
    if a.startswith("--port="):
        port = int(a[len("--port="):])
cert, key, log_path = args[0:3]
pages = args[3] if len(args) > 3 else None
types = {".html": "text/html", ".js": "text/javascript", ".txt": "text/plain"}

# The default page asks the shell's command groups a few questions and sends
# the answers back as GET /report?<JSON>.
PROBE = b"""<script>
(async () => {
  const out = {};
  const calls = [
    ['dir', 'plugin:path|resolve_directory', {directory: 14}],
    ['join', 'plugin:path|join', {paths: ['a', '../b']}],
    ['name', 'plugin:app|name', {}],
    ['identifier', 'plugin:app|identifier', {}],
    ['emit', 'plugin:event|emit', {event: 'probe', payload: 1}],
    ['icon', 'plugin:app|default_window_icon', {}],
    ['position', 'plugin:window|set_position', {}],
    ['tray', 'plugin:tray|new', {}],
    ['channel', 'plugin:channel|fetch', {id: 1}],
  ];
  for (const [key, cmd, args] of calls) {
    try { out[key] = {ok: await window.__velloran.invoke(cmd, args)}; }
    catch (e) { out[key] = {err: e}; }
  }
  try {
    out.size = {ok: await window.__velloran.invoke('plugin:image|size', {rid: out.icon.ok})};
  } catch (e) { out.size = {err: e}; }
  out.sep = window.__velloranPath && window.__velloranPath.sep;
  out.unregister = typeof (window.__velloranEvent && window.__velloranEvent.unregisterListener);
  fetch('/report?' + encodeURIComponent(JSON.stringify(out)));
})();
</script>"""


def log(entry):
    # One write per line: the servers of a test share one log.
    with open(log_path, "ab", buffering=0) as f:
        f.write((json.dumps(entry) + "\n").encode())


class Handler(http.server.BaseHTTPRequestHandler):
    def entry(self):
        return {
            "path": self.path,
            "ua": self.headers.get("User-Agent", ""),
            "cookie": self.headers.get("Cookie", ""),
            "port": self.server.server_address[1],
        }

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode("utf-8", "replace")
        e = self.entry()
        e["body"] = body
        log(e)
        self.send_response(204)
        self.send_header("Access-Control-Allow-Origin", "*")
        self.end_headers()

    def do_GET(self):
        log(self.entry())
        if self.path.startswith("/report?"):
            self.send_response(204)
            self.end_headers()
            return
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        if "delay" in query:
            time.sleep(int(query["delay"][0]) / 1000)
        if url.path == "/redirect":
            self.send_response(302)
            self.send_header("Location", query["to"][0])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if url.path == "/exists":
            found = pages and "/" not in url.query and os.path.exists(
                os.path.join(pages, url.query))
            self.send_response(200 if found else 404)
            self.send_header("Access-Control-Allow-Origin", "*")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if url.path == "/stream":
            chunks = int(query["chunks"][0])
            every = int(query["every"][0]) / 1000
            chunk = b"s" * 65536
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            if "hold" not in query:
                self.send_header("Content-Length", str(chunks * len(chunk)))
            if "attachment" in query:
                self.send_header("Content-Disposition",
                                 'attachment; filename="%s"' % query["attachment"][0])
            self.end_headers()
            try:
                for _ in range(chunks):
                    self.wfile.write(chunk)
                    self.wfile.flush()
                    time.sleep(every)
                if "hold" in query:
                    held = os.path.join(pages, query["hold"][0])
                    while not os.path.exists(held):
                        time.sleep(0.05)
            except OSError:
                pass
            self.close_connection = True
            return
        cookie = None
        name = url.path.lstrip("/") or "index.html"
        file = os.path.join(pages, name) if pages and "/" not in name else None
        if file and os.path.isfile(file):
            with open(file, "rb") as f:
                body = f.read()
            kind = types.get(os.path.splitext(name)[1], "application/octet-stream")
        elif url.path == "/":
            body = b"<!doctype html><title>site</title><p>test site</p>" + PROBE
            kind = "text/html"
            cookie = "visit=1; Max-Age=86400; Path=/; Secure"
        else:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        if cookie:
            self.send_header("Set-Cookie", cookie)
        if "attachment" in query:
            self.send_header("Content-Disposition",
                             'attachment; filename="%s"' % query["attachment"][0])
        if "csp" in query:
            self.send_header("Content-Security-Policy", query["csp"][0])
        self.end_headers()
        try:
            if "stall" in query or "hold" in query or "cut" in query:
                half = len(body) // 2
                self.wfile.write(body[:half])
                self.wfile.flush()
                body = body[half:]
            if "stall" in query:
                time.sleep(int(query["stall"][0]) / 1000)
            if "hold" in query:
                held = os.path.join(pages, query["hold"][0])
                while not os.path.exists(held):
                    time.sleep(0.05)
            if "cut" in query:
                self.close_connection = True
                return
            self.wfile.write(body)
        except OSError:
            pass

    def log_message(self, *args):
        pass


try:
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
except OSError:
    print(0, flush=True)
    sys.exit(1)
if not plain:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
