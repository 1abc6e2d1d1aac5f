#!/usr/bin/env python3
"""A small HTTPS site on loopback for start-up tests.

Usage: https_site.py CERT KEY LOG
Prints the port it listens on, then serves until killed. Every request is
appended to LOG as one JSON line: path, user agent, cookie header. The first
page sets a persistent cookie.
"""
import http.server
import json
import ssl
import sys

cert, key, log_path = sys.argv[1:4]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(log_path, "a") as log:
            log.write(json.dumps({
                "path": self.path,
                "ua": self.headers.get("User-Agent", ""),
                "cookie": self.headers.get("Cookie", ""),
            }) + "\n")
        if self.path != "/":
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        body = b"<!doctype html><title>site</title><p>test site</p>"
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
