#!/usr/bin/env python3
"""Plain HTTP and HTTPS update service for the tests, on loopback.

Prints "http <port>" and "https <port>" once both listen. For every GET it
appends one JSON line to the request log (scheme, path, query items in the
order received, User-Agent), then answers from the routes file, which is read
again for every request so a test can change the answers between checks:

    {"/api/latest.json": {"status": 200, "headers": {"Location": "..."},
                          "body": "...", "hang": false}}

A route with "hang" true never answers; one with "missing_bytes" N announces
N more bytes than it sends and closes the connection. "padding" N follows the
body with N spaces. "unannounced" true leaves out Content-Length, so the body
ends where the connection closes; "endless" true leaves it out as well and
follows the body with spaces until the client hangs up (or the safety stop
below is reached). Paths without a route get 404.
"""

import argparse
import json
import ssl
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

log_lock = threading.Lock()
never = threading.Event()

SPACES = memoryview(b" " * (64 * 1024))
# An endless body stops here and the connection goes silent, so a client that
# keeps everything it is sent sees a stalled transfer instead of filling the
# machine's memory.
ENDLESS_SAFETY_STOP = 64 * 1024 * 1024


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        if isinstance(self.request, ssl.SSLSocket):
            self.request.do_handshake()
        super().setup()

    def do_GET(self):
        parts = urllib.parse.urlsplit(self.path)
        self.server.record({
            "scheme": self.server.scheme,
            "path": parts.path,
            "query": urllib.parse.parse_qsl(parts.query, keep_blank_values=True),
            "user_agent": self.headers.get("User-Agent", ""),
        })
        route = self.server.route(parts.path)
        if route.get("hang"):
            never.wait()
            return
        body = route.get("body", "").encode("utf-8")
        padding = route.get("padding", 0)
        endless = route.get("endless", False)
        missing = route.get("missing_bytes", 0)
        self.send_response(route.get("status", 200))
        for name, value in route.get("headers", {}).items():
            self.send_header(name, value)
        if endless or route.get("unannounced", False):
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(len(body) + padding + missing))
        self.end_headers()
        self.wfile.write(body)
        self.send_spaces(ENDLESS_SAFETY_STOP if endless else padding)
        if endless:
            never.wait()
        if missing:
            self.close_connection = True

    def send_spaces(self, count):
        # In pieces: the padding may be far larger than is sensible to hold.
        while count > 0:
            piece = min(count, len(SPACES))
            self.wfile.write(SPACES[:piece])
            count -= piece

    def log_message(self, format, *args):
        pass


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, scheme, options, tls_context=None):
        super().__init__(("127.0.0.1", 0), Handler)
        self.scheme = scheme
        self.options = options
        self.tls_context = tls_context

    def get_request(self):
        connection, address = self.socket.accept()
        if self.tls_context is not None:
            # The handshake runs in the request's own thread, so a client
            # that never completes it cannot block the others.
            connection = self.tls_context.wrap_socket(
                connection, server_side=True, do_handshake_on_connect=False)
        return connection, address

    def handle_error(self, request, client_address):
        # Refused certificates and dropped connections are part of the tests.
        pass

    def route(self, path):
        try:
            with open(self.options.routes, encoding="utf-8") as routes:
                return json.load(routes).get(path, {"status": 404, "body": "no route"})
        except (OSError, ValueError):
            return {"status": 500, "body": "routes file unreadable"}

    def record(self, entry):
        with log_lock, open(self.options.log, "a", encoding="utf-8") as log:
            log.write(json.dumps(entry) + "\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--routes", required=True)
    parser.add_argument("--log", required=True)
    options = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(options.cert, options.key)

    servers = [Server("http", options), Server("https", options, context)]
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
        print(server.scheme, server.server_address[1], flush=True)

    # Runs until the test ends it or closes our standard input.
    sys.stdin.read()


if __name__ == "__main__":
    main()
