"""The benchmark's stand-in for the production origin: HTTPS on 127.0.0.1, one thread per
connection, in the harness's own process so that its clock is the harness's clock.

Every program is judged by the same server-side signals:
  - "/" serves the page the current run asks for (bench/pages/*.html with {{NAME}} fields);
  - POST /__bench/<kind> is a report from the page (its `load` beacon, its call figures),
    recorded with the monotonic time at which its request line arrived;
  - every request and every failed TLS handshake is logged with its time, for the diagnosis
    of where a start-up spends its time.
Responses are never cached, so each run loads the page from the network. The server stops
itself after `lifetime` seconds even if the harness forgets to.
"""

import http.server
import json
import os
import socket
import socketserver
import ssl
import threading
import time

TYPES = {
    ".html": "text/html; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".svg": "image/svg+xml",
    ".png": "image/png",
    ".json": "application/json",
}


class Log:
    """What the server saw, since the last reset. Thread-safe."""

    def __init__(self):
        self._cond = threading.Condition()
        self._reports = []
        self._events = []

    def reset(self):
        with self._cond:
            self._reports = []
            self._events = []

    def event(self, kind, detail):
        with self._cond:
            self._events.append((time.monotonic(), kind, detail))

    def report(self, at, kind, body):
        with self._cond:
            self._reports.append((at, kind, body))
            self._cond.notify_all()

    def wait_report(self, kind, token, timeout):
        """The first report of `kind` that carries `token`, as (time, body), or None."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for at, k, body in self._reports:
                    if k == kind and isinstance(body, dict) and body.get("run") == token:
                        return at, body
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self._cond.wait(left)

    def events(self):
        with self._cond:
            return list(self._events)


class Handler(http.server.BaseHTTPRequestHandler):
    # Keep-alive, as a production server would: one handshake serves the page and its resources.
    protocol_version = "HTTP/1.1"
    server_version = "bench"
    timeout = 60

    def log_message(self, *args):
        pass

    def _send(self, status, body=b"", content_type="text/plain"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_GET(self):
        server = self.server
        path = self.path.split("?", 1)[0]
        server.log.event("get", path)
        if path == "/":
            name, fields = server.root_page
            return self._send(200, server.render(name, fields), TYPES[".html"])
        name = os.path.basename(path)
        file = os.path.join(server.pages, name)
        if path == "/" + name and name and not name.startswith(".") and os.path.isfile(file):
            with open(file, "rb") as f:
                body = f.read()
            return self._send(200, body, TYPES.get(os.path.splitext(name)[1], "application/octet-stream"))
        return self._send(404, b"not found")

    do_HEAD = do_GET

    def do_POST(self):
        at = time.monotonic()
        path = self.path.split("?", 1)[0]
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length > 0 else b""
        self.server.log.event("post", path)
        if path.startswith("/__bench/"):
            try:
                body = json.loads(raw.decode("utf-8"))
            except ValueError:
                body = {"unreadable": raw[:200].decode("utf-8", "replace")}
            self.server.log.report(at, path[len("/__bench/"):], body)
            return self._send(204)
        return self._send(404, b"not found")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, port, cert, key, pages, lifetime):
        super().__init__(("127.0.0.1", port), Handler)
        self.context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        self.context.load_cert_chain(cert, key)
        self.context.set_alpn_protocols(["http/1.1"])
        self.pages = pages
        self.log = Log()
        self.root_page = ("index.html", {})
        self._templates = {}
        self._thread = threading.Thread(target=self.serve_forever, daemon=True)
        self._timer = threading.Timer(lifetime, self.shutdown)
        self._timer.daemon = True

    def render(self, name, fields):
        if name not in self._templates:
            with open(os.path.join(self.pages, name), encoding="utf-8") as f:
                self._templates[name] = f.read()
        text = self._templates[name]
        for key, value in fields.items():
            text = text.replace("{{%s}}" % key, str(value))
        return text.encode("utf-8")

    def serve(self, name, **fields):
        """What "/" answers from now on."""
        self.root_page = (name, fields)

    # The handshake runs on the connection's own thread, so a slow or failing client holds up
    # no other connection; a failed one is logged (a client that does not trust the root yet).
    def process_request_thread(self, request, client_address):
        try:
            request.settimeout(30)
            request = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as error:
            self.log.event("tls-failure", getattr(error, "reason", None) or str(error))
            self.shutdown_request(request)
            return
        self.log.event("tls", "handshake")
        super().process_request_thread(request, client_address)

    def start(self):
        self._thread.start()
        self._timer.start()

    def stop(self):
        self._timer.cancel()
        self.shutdown()
        self.server_close()
