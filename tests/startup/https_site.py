#!/usr/bin/env python3
"""A small HTTPS site on loopback for start-up tests.

Usage: https_site.py CERT KEY LOG
Prints the port it listens on, then serves until killed. Every request is
appended to LOG as one JSON line: path, user agent, cookie header. The first
page sets a persistent cookie, and asks the shell's command groups a few
questions, sending the answers back as GET /report?<JSON>.
"""
import http.server
import json
import ssl
import sys

cert, key, log_path = sys.argv[1:4]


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


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(log_path, "a") as log:
            log.write(json.dumps({
                "path": self.path,
                "ua": self.headers.get("User-Agent", ""),
                "cookie": self.headers.get("Cookie", ""),
            }) + "\n")
        if self.path.startswith("/report?"):
            self.send_response(204)
            self.end_headers()
            return
        if self.path != "/":
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        body = b"<!doctype html><title>site</title><p>test site</p>" + PROBE
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Set-Cookie", "visit=1; Max-Age=86400; Path=/; Secure")
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
