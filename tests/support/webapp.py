#!/usr/bin/python3
"""A small stand-in of the Tolvex web application on 127.0.0.1, standard library only.

It serves pages from a folder over HTTPS on two ports: the first plays the production origin,
the second another origin (reached as https://localhost:<port>); a third port serves the same
over plain http. Both use one server
certificate, for 127.0.0.1 and localhost, signed by a demo root made with openssl.

Routes on both ports:
  GET  /api/desktop/release   the release service, answering a newer version
  GET  /files/<name>          a download (Content-Disposition: attachment)
  GET  /files/broken-<name>   a download that breaks off halfway
  POST /report                a JSON report from a test page, kept in order
  GET  /control               what the test wants of its pages (JSON)
  GET  anything else          a file of the pages folder ("/" is index.html)

/report and /control also answer the shell's local content (Origin app://localhost) across
origins: they send it the CORS headers, and OPTIONS answers its preflight.

Run as a program it prints one JSON line with the ports and serves until its standard input
closes or it gets SIGTERM; the e2e driver imports it instead.
"""

import argparse
import http.server
import json
import os
import signal
import socketserver
import ssl
import subprocess
import sys
import threading
import urllib.parse

RELEASE = {
    "version": "1.2.0",
    "downloadUrl": "/downloads/tolvex-desktop-1.2.0.exe",
    "notes": "Nueva version de prueba: mejoras de rendimiento y correcciones.",
}

CONTENT_TYPES = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".txt": "text/plain; charset=utf-8",
    ".json": "application/json",
}


# The one foreign origin the test server answers across origins: the shell's local content.
LOCAL_ORIGIN = "app://localhost"


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


_CNF = """[req]
distinguished_name = dn
prompt = no
[dn]
CN = unused
[ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[leaf]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1, DNS:localhost
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
"""


def make_root(folder):
    """Makes the demo root (root.pem, root.key) in `folder` unless it is there already."""
    os.makedirs(folder, exist_ok=True)
    pem = os.path.join(folder, "root.pem")
    if os.path.exists(pem) and os.path.exists(os.path.join(folder, "root.key")):
        return pem
    with open(os.path.join(folder, "openssl.cnf"), "w") as f:
        f.write(_CNF)
    _openssl("req", "-config", "openssl.cnf", "-x509", "-newkey", "ec", "-pkeyopt",
             "ec_paramgen_curve:P-256", "-nodes", "-keyout", "root.key", "-out", "root.pem",
             "-days", "3650", "-subj", "/CN=Tolvex demo root", "-extensions", "ca", cwd=folder)
    return pem


def issue_server_certificate(root_folder, folder):
    """Signs a fresh certificate for 127.0.0.1 and localhost; gives (cert, key) paths."""
    root_folder = os.path.abspath(root_folder)
    folder = os.path.abspath(folder)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "openssl.cnf"), "w") as f:
        f.write(_CNF)
    _openssl("req", "-config", "openssl.cnf", "-new", "-newkey", "ec", "-pkeyopt",
             "ec_paramgen_curve:P-256", "-nodes", "-keyout", "server.key", "-out", "server.csr",
             "-subj", "/CN=127.0.0.1", cwd=folder)
    _openssl("x509", "-req", "-in", "server.csr", "-CA", os.path.join(root_folder, "root.pem"),
             "-CAkey", os.path.join(root_folder, "root.key"), "-CAcreateserial",
             "-CAserial", os.path.join(folder, "root.srl"), "-days", "30",
             "-extfile", "openssl.cnf", "-extensions", "leaf", "-out", "server.pem", cwd=folder)
    return os.path.join(folder, "server.pem"), os.path.join(folder, "server.key")


class WebApp:
    """Both servers and what they saw. Thread-safe."""

    def __init__(self, pages, cert, key, port=0, other_port=0):
        self.pages = os.path.abspath(pages)
        self.lock = threading.Condition()
        self.requests = []  # {"port", "path", "headers"}
        self.reports = []   # {"port", "body"}
        self.control = {}   # what GET /control answers, for pages driven by a test
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.servers = []
        for wanted in (port, other_port):
            server = _Server(("127.0.0.1", wanted), _Handler)
            server.app = self
            server.socket = context.wrap_socket(server.socket, server_side=True)
            self.servers.append(server)
        # The same routes over plain http, on a port of its own.
        plain = _Server(("127.0.0.1", 0), _Handler)
        plain.app = self
        self.servers.append(plain)
        self.port = self.servers[0].server_address[1]
        self.other_port = self.servers[1].server_address[1]
        self.plain_port = plain.server_address[1]
        self.threads = [threading.Thread(target=s.serve_forever, daemon=True)
                        for s in self.servers]
        for thread in self.threads:
            thread.start()

    @property
    def origin(self):
        return f"https://127.0.0.1:{self.port}"

    @property
    def other_origin(self):
        return f"https://localhost:{self.other_port}"

    def stop(self):
        for server in self.servers:
            server.shutdown()
            server.server_close()

    def wait_report(self, predicate, timeout):
        """The first report body for which predicate(body) holds, or None after `timeout`."""
        with self.lock:
            found = []

            def ready():
                found[:] = [r for r in self.reports if predicate(r["body"])]
                return bool(found)

            self.lock.wait_for(ready, timeout)
            return found[0]["body"] if found else None

    def requests_for(self, path_prefix):
        with self.lock:
            return [r for r in self.requests if r["path"].startswith(path_prefix)]


class _Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass  # a client that hangs up mid-download is expected here


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    @property
    def app(self):
        return self.server.app

    def _record(self, path):
        with self.app.lock:
            self.app.requests.append({"port": self.server.server_address[1], "path": path,
                                      "headers": dict(self.headers.items())})

    def _cors(self):
        """The CORS headers for a request of the shell's local content, else none."""
        if self.headers.get("Origin") != LOCAL_ORIGIN:
            return []
        return [("Access-Control-Allow-Origin", LOCAL_ORIGIN), ("Vary", "Origin")]

    def _send(self, status, body, content_type, extra=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_POST(self):
        path = urllib.parse.urlsplit(self.path).path
        self._record(path)
        length = int(self.headers.get("Content-Length", "0"))
        data = self.rfile.read(length)
        if path != "/report":
            self._send(404, b"not found", "text/plain")
            return
        try:
            body = json.loads(data)
        except ValueError:
            body = {"unreadable": data.decode("utf-8", "replace")}
        with self.app.lock:
            self.app.reports.append({"port": self.server.server_address[1], "body": body})
            self.app.lock.notify_all()
        self._send(204, b"", "text/plain", self._cors())

    def do_OPTIONS(self):
        path = urllib.parse.urlsplit(self.path).path
        self._record(path)
        cors = self._cors()
        if path not in ("/report", "/control") or not cors:
            self._send(404, b"not found", "text/plain")
            return
        self._send(204, b"", "text/plain",
                   cors + [("Access-Control-Allow-Methods", "GET, POST"),
                           ("Access-Control-Allow-Headers", "Content-Type")])

    def do_GET(self):
        parts = urllib.parse.urlsplit(self.path)
        path = parts.path
        self._record(path)
        if path == "/control":
            with self.app.lock:
                control = dict(self.app.control)
            self._send(200, json.dumps(control).encode(), "application/json", self._cors())
            return
        if path == "/api/desktop/release":
            release = dict(RELEASE)
            release["downloadUrl"] = self.app.origin + RELEASE["downloadUrl"]
            self._send(200, json.dumps(release).encode(), "application/json")
            return
        if path.startswith("/files/"):
            name = path[len("/files/"):]
            if "/" in name or not name:
                self._send(404, b"not found", "text/plain")
                return
            disposition = ("Content-Disposition", f'attachment; filename="{name}"')
            if name.startswith("broken-"):
                # Promises more than it sends, then hangs up: the download fails.
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", "1000000")
                self.send_header(*disposition)
                self.end_headers()
                self.wfile.write(b"x" * 1000)
                self.wfile.flush()
                self.close_connection = True
                self.connection.shutdown(2)
                return
            body = f"Archivo de prueba {name} servido por {self.app.origin}\n".encode()
            self._send(200, body, "text/plain; charset=utf-8", [disposition])
            return
        relative = "index.html" if path in ("", "/") else path.lstrip("/")
        if relative.endswith("/"):
            relative += "index.html"
        file = os.path.normpath(os.path.join(self.app.pages, relative))
        if not file.startswith(self.app.pages + os.sep) or not os.path.isfile(file):
            self._send(404, b"not found", "text/plain")
            return
        with open(file, "rb") as f:
            body = f.read()
        content_type = CONTENT_TYPES.get(os.path.splitext(file)[1], "application/octet-stream")
        self._send(200, body, content_type)

    do_HEAD = do_GET


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pages", required=True, help="folder of the pages to serve")
    parser.add_argument("--root", required=True, help="folder of the demo root (made if missing)")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--other-port", type=int, default=0)
    args = parser.parse_args()

    make_root(args.root)
    cert, key = issue_server_certificate(args.root, os.path.join(args.root, "server"))
    app = WebApp(args.pages, cert, key, args.port, args.other_port)
    print(json.dumps({"port": app.port, "other_port": app.other_port}), flush=True)
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())

    def watch_stdin():
        try:
            sys.stdin.read()
        except (OSError, ValueError):
            return
        stop.set()

    if not sys.stdin.isatty():
        threading.Thread(target=watch_stdin, daemon=True).start()
    stop.wait()
    app.stop()


if __name__ == "__main__":
    main()
