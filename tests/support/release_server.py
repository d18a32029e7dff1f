#!/usr/bin/python3
"""A scriptable release service on 127.0.0.1 for the update-check tests and benchmark.

Standard library only. At start it makes a throw-away CA, a server certificate for 127.0.0.1
signed by it and a second, unrelated CA, with the openssl command line in a temporary folder.
Then it listens on three ports picked by the system:

  https  TLS with the server certificate
  http   the same routes in plain text
  proxy  a forward proxy (CONNECT tunnels and absolute-form GET) that only reaches 127.0.0.1
         and logs what it carried

It prints one JSON line when ready:
  {"https_port", "http_port", "proxy_port", "ca_pem", "ca_file", "other_ca_pem"}
and then reads commands from standard input, one JSON object per line, answering each with one
JSON line:
  {"op": "route", "path": "/x", ...}   sets how /x answers (see Handler.answer)
  {"op": "requests", "path": "/x"}     the requests /x has seen so far
  {"op": "take_proxy_log"}             what the proxy carried since the last call
The process ends when standard input closes (its parent ended) or after --lifetime seconds.
"""

import argparse
import base64
import http.server
import json
import os
import select
import shutil
import socket
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import zlib

LOCK = threading.Lock()
ROUTES = {}
REQUESTS = {}
PROXY_LOG = []
# A handler that waits for its client to hang up gives up after this many seconds.
WAIT_CAP = 120.0
# Large bodies are made and sent in pieces of this size, never held whole.
PIECE = 65536


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_certificates(folder, dns_name=None):
    with open(os.path.join(folder, "ca.cnf"), "w") as f:
        f.write("[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = unused\n"
                "[ca]\nbasicConstraints = critical, CA:TRUE\n"
                "keyUsage = critical, keyCertSign, cRLSign\n"
                "subjectKeyIdentifier = hash\n"
                "[leaf]\nbasicConstraints = critical, CA:FALSE\n"
                "keyUsage = critical, digitalSignature\n"
                "extendedKeyUsage = serverAuth\n"
                "subjectAltName = " + ("DNS:" + dns_name if dns_name else "IP:127.0.0.1") + "\n"
                "subjectKeyIdentifier = hash\n"
                "authorityKeyIdentifier = keyid\n")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
    for name in ("ca", "other_ca"):
        openssl("req", "-config", "ca.cnf", "-x509", *ec, "-keyout", name + ".key",
                "-out", name + ".pem", "-days", "2", "-subj", "/CN=Tolvex test " + name,
                "-extensions", "ca", cwd=folder)
    openssl("req", "-config", "ca.cnf", "-new", *ec, "-keyout", "server.key",
            "-out", "server.csr", "-subj", "/CN=" + (dns_name or "127.0.0.1"), cwd=folder)
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "2", "-extfile", "ca.cnf", "-extensions", "leaf",
            "-out", "server.pem", cwd=folder)


def wait_for_hang_up(sock, cap=WAIT_CAP):
    """Blocks until the peer closes the connection (it sends nothing more after its request)."""
    end = time.monotonic() + cap
    while time.monotonic() < end:
        readable, _, _ = select.select([sock], [], [], 0.5)
        if not readable:
            continue
        try:
            if not sock.recv(4096):
                return
        except (ssl.SSLWantReadError, socket.timeout):
            continue
        except OSError:
            return


def compress(encoding, pieces):
    """The pieces compressed as one stream: "gzip", "deflate" (zlib format) or "br"."""
    if encoding == "br":
        # Python has no brotli module of its own; the brotli command line reads standard input.
        tool = subprocess.Popen(["brotli", "-c", "-q", "9"], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE)
        out = []
        reader = threading.Thread(target=lambda: out.append(tool.stdout.read()))
        reader.start()
        for piece in pieces:
            tool.stdin.write(piece)
        tool.stdin.close()
        reader.join()
        tool.wait()
        return out[0]
    packer = zlib.compressobj(9, zlib.DEFLATED, 31 if encoding == "gzip" else 15)
    return b"".join([packer.compress(piece) for piece in pieces] + [packer.flush()])


def body_pieces(r, body):
    """(length, pieces) of the body as sent: `pad` bytes of white space and then `body`,
    compressed as a whole when `encoding` is given."""
    pad = int(r.get("pad", 0))

    def plain():
        left = pad
        while left > 0:
            yield b" " * min(left, PIECE)
            left -= PIECE
        if body:
            yield body

    encoding = r.get("encoding")
    if not encoding:
        return pad + len(body), plain()
    data = compress(encoding, plain())
    return len(data), [data[i:i + PIECE] for i in range(0, len(data), PIECE)]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 30

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.close_connection = True
        path = urllib.parse.urlsplit(self.path).path
        record = {
            "method": self.command,
            "target": self.path,
            "version": self.request_version,
            "headers": [[k, v] for k, v in self.headers.items()],
            "client_port": self.client_address[1],
            "tls": isinstance(self.connection, ssl.SSLSocket),
            "session_reused": getattr(self.connection, "session_reused", False),
        }
        with LOCK:
            REQUESTS.setdefault(path, []).append(record)
            route = ROUTES.get(path)
        if route is None:
            route = {"status": 404, "body": "no route"}
        self.answer(route)

    def write(self, data):
        self.wfile.write(data)
        self.wfile.flush()

    def answer(self, r):
        """Route fields, all optional:
        status, reason       status line (the reason deliberately differs from any table)
        headers              [[name, value], ...] or {name: value}
        body | body_b64      the body, UTF-8 text or base64 bytes
        pad                  bytes of white space sent before the body, made as they are sent
        encoding             "gzip", "deflate" or "br": pad and body compressed as a whole,
                             named in Content-Encoding (whether the client asked or not)
        transfer_coding      with encoding: name it in Transfer-Encoding ("gzip, chunked")
                             instead, the body chunked
        framing              "length" (default), "chunked", "close" (ends at hang-up), "none"
        interim              [code, ...] interim responses sent before the final one
        header_flood         bytes of filler header fields after the route's own; -1: send
                             them until the client hangs up
        head_delay           seconds to wait before anything is sent
        trickle              seconds between single bytes of the body
        action               "respond" (default); "no_head": send nothing, wait for hang-up;
                             "stall_body": announce 100 more bytes than sent, wait for hang-up;
                             "hang_up": close at once; "garbage": a reply that is not HTTP
        """
        time.sleep(float(r.get("head_delay", 0)))
        action = r.get("action", "respond")
        if action == "hang_up":
            return
        if action == "no_head":
            wait_for_hang_up(self.connection)
            return
        if action == "garbage":
            self.write(b"SSH-2.0-not-http\r\n\r\n")
            return
        for code in r.get("interim", []):
            self.write(b"HTTP/1.1 %d Interim\r\nLink: </style.css>; rel=preload\r\n\r\n" % code)
        if "body_b64" in r:
            body = base64.b64decode(r["body_b64"])
        else:
            body = r.get("body", "").encode("utf-8")
        status = int(r.get("status", 200))
        reason = r.get("reason", "Phrase From Server")
        fields = r.get("headers", [])
        headers = list(fields.items() if isinstance(fields, dict) else fields)
        framing = r.get("framing", "length")
        length, pieces = body_pieces(r, body)
        if r.get("encoding") and r.get("transfer_coding"):
            framing = "transfer_coded"
            headers.append(("Transfer-Encoding", r["encoding"] + ", chunked"))
        elif r.get("encoding"):
            headers.append(("Content-Encoding", r["encoding"]))
        if action == "stall_body":
            headers.append(("Content-Length", str(length + 100)))
        elif framing == "length":
            headers.append(("Content-Length", str(length)))
        elif framing == "chunked":
            headers.append(("Transfer-Encoding", "chunked"))
        headers.append(("Connection", "close"))
        head = "HTTP/1.1 %d %s\r\n" % (status, reason)
        head += "".join("%s: %s\r\n" % (k, v) for k, v in headers)
        self.write(head.encode("latin-1"))
        flood = int(r.get("header_flood", 0))
        line = b"X-Filler: " + b"f" * 88 + b"\r\n"
        sent = 0
        while flood < 0 or sent < flood:
            self.write(line * 64)
            sent += len(line) * 64
        self.write(b"\r\n")
        if action == "stall_body":
            for piece in pieces:
                self.write(piece)
            wait_for_hang_up(self.connection)
            return
        if framing in ("chunked", "transfer_coded"):
            # A short body goes in many small chunks; a long one in pieces.
            size = 7 if length < PIECE else PIECE
            for piece in pieces:
                for i in range(0, len(piece), size):
                    part = piece[i:i + size]
                    self.write(b"%x\r\n%s\r\n" % (len(part), part))
            self.write(b"0\r\n\r\n")
        elif "trickle" in r:
            for i in range(len(body)):
                self.write(body[i:i + 1])
                time.sleep(float(r["trickle"]))
        else:
            for piece in pieces:
                self.write(piece)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 256

    def __init__(self, handler, context=None):
        self.context = context
        super().__init__(("127.0.0.1", 0), handler)

    def finish_request(self, request, client_address):
        # The TLS handshake runs here, on the connection's own thread, so that concurrent
        # clients are not served one handshake at a time.
        if self.context is None:
            return super().finish_request(request, client_address)
        request.settimeout(30)
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return  # the client refused the certificate or hung up
        try:
            self.RequestHandlerClass(tls, client_address, self)
        finally:
            tls.close()

    def handle_error(self, request, client_address):
        pass  # clients that hang up mid-answer are expected


def pipe(a, b):
    socks = [a, b]
    try:
        while True:
            readable, _, _ = select.select(socks, [], [], WAIT_CAP)
            if not readable:
                return
            for s in readable:
                data = s.recv(65536)
                if not data:
                    return
                (b if s is a else a).sendall(data)
    except OSError:
        return


class ProxyHandler(socketserver.BaseRequestHandler):
    def handle(self):
        client = self.request
        client.settimeout(30)
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = client.recv(65536)
            if not chunk or len(data) > 65536:
                return
            data += chunk
        head, _, rest = data.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        request_line, headers = lines[0], lines[1:]
        parts = request_line.split()
        if len(parts) != 3:
            return
        method, target, version = parts
        if method == "CONNECT":
            host, _, port = target.rpartition(":")
            path = None
        else:
            url = urllib.parse.urlsplit(target)
            host, port = url.hostname, url.port or 80
            path = url.path + ("?" + url.query if url.query else "")
        with LOCK:
            PROXY_LOG.append({"method": method, "target": target, "headers": headers})
        if host not in ("127.0.0.1", "localhost"):
            client.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
            return
        try:
            upstream = socket.create_connection(("127.0.0.1", int(port)), timeout=30)
        except OSError:
            client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        with upstream:
            if path is None:
                client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            else:
                kept = [h for h in headers if not h.lower().startswith("proxy-")]
                upstream.sendall(("%s %s %s\r\n%s\r\n" % (
                    method, path, version, "".join(h + "\r\n" for h in kept))).encode("latin-1"))
            if rest:
                upstream.sendall(rest)
            pipe(client, upstream)


class ProxyServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    request_queue_size = 256

    def handle_error(self, request, client_address):
        pass


def serve(server):
    threading.Thread(target=server.serve_forever, daemon=True).start()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--lifetime", type=float, default=600.0,
                        help="seconds after which the server ends whatever happens")
    parser.add_argument("--dns-name", help="the server certificate names this host name "
                        "instead of 127.0.0.1 (for clients that match host names only)")
    args = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="tolvex-release-")

    def finish(status):
        shutil.rmtree(folder, ignore_errors=True)
        sys.stdout.flush()
        os._exit(status)

    threading.Timer(args.lifetime, finish, args=(3,)).start()
    try:
        make_certificates(folder, args.dns_name)
    except subprocess.CalledProcessError as e:
        sys.stderr.write("release_server: openssl failed: %s\n" % e.stderr.decode(errors="replace"))
        finish(2)

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(folder, "server.pem"), os.path.join(folder, "server.key"))
    https = Server(Handler, context)
    plain = Server(Handler)
    proxy = ProxyServer(("127.0.0.1", 0), ProxyHandler)
    for s in (https, plain, proxy):
        serve(s)

    def read(name):
        with open(os.path.join(folder, name)) as f:
            return f.read()

    print(json.dumps({
        "https_port": https.server_address[1],
        "http_port": plain.server_address[1],
        "proxy_port": proxy.server_address[1],
        "ca_pem": read("ca.pem"),
        "ca_file": os.path.join(folder, "ca.pem"),
        "other_ca_pem": read("other_ca.pem"),
    }), flush=True)

    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            command = json.loads(line)
            op = command.get("op")
            with LOCK:
                if op == "route":
                    ROUTES[command["path"]] = command
                    answer = {"ok": True}
                elif op == "requests":
                    answer = {"ok": True, "requests": REQUESTS.get(command["path"], [])}
                elif op == "take_proxy_log":
                    answer = {"ok": True, "log": list(PROXY_LOG)}
                    PROXY_LOG.clear()
                else:
                    answer = {"ok": False, "error": "unknown op %r" % op}
        except (ValueError, KeyError, AttributeError) as e:
            answer = {"ok": False, "error": str(e)}
        print(json.dumps(answer), flush=True)
    finish(0)


if __name__ == "__main__":
    main()
