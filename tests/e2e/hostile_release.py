#!/usr/bin/python3
"""End-to-end check of `desktop_check_updates` in the real `tolvex` against a hostile release
service, under Xvfb.

Built as for run_e2e.py (TOLVEX_PRODUCTION_ORIGIN=https://127.0.0.1:<--port>, the test root of
<--root>). The production origin serves one page that calls the command several times in a row;
its release service answers each call differently, in order:

  1. a redirect to the same service over plain http (which would answer a newer release);
  2. a newer release behind more than 16 MiB of white space, chunked;
  3. the same with its length announced;
  4. the ordinary release document.

Every call must resolve with a well-formed update-check result carrying the right `error`, the
last one with the release, and the program must keep running with its window until it is closed.

Standard library only; prints one line per check and exits non-zero when any check fails.
"""

import json
import os
import sys
import tempfile
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import run_e2e  # noqa: E402
from run_e2e import Desktop, Program, Xvfb, check, close_window, find_window  # noqa: E402
from run_e2e import settled_window, webapp  # noqa: E402

RELEASE_PATH = "/api/desktop/release"
# Above the update check's cap on a response body (16 MiB); the release document is tiny.
OVERSIZED = 17 * 1024 * 1024
PIECE = 65536
KEYS = ["currentVersion", "latestVersion", "updateAvailable", "downloadUrl", "notes", "error"]

PAGE = """<!doctype html>
<html lang="es">
  <head><meta charset="utf-8" /><title>Servicio de versiones hostil</title></head>
  <body>
    <p id="status">comprobando</p>
    <script>
      "use strict";
      const rounds = %d;
      (async () => {
        for (let waited = 0; !window.__SHELL__ && waited < 15000; waited += 50) {
          await new Promise((resolve) => setTimeout(resolve, 50));
        }
        const results = [];
        for (let i = 0; i < rounds; i++) {
          try {
            const value = await window.__SHELL__.invoke("desktop_check_updates");
            // The keys in the order the program wrote them.
            results.push({ ok: true, value, keys: Object.keys(value) });
          } catch (error) {
            results.push({ ok: false, error: String(error) });
          }
        }
        await fetch("/report", {
          method: "POST",
          headers: { "Content-Type": "application/json" },
          body: JSON.stringify({ kind: "hostile", results }),
        });
        document.getElementById("status").textContent = "hecho";
      })();
    </script>
  </body>
</html>
"""


def release_document(app):
    release = dict(webapp.RELEASE)
    release["downloadUrl"] = app.origin + webapp.RELEASE["downloadUrl"]
    return json.dumps(release).encode()


def answer_redirect_to_http(handler):
    location = f"http://127.0.0.1:{handler.app.plain_port}{RELEASE_PATH}"
    handler._send(302, b"moved", "text/plain", [("Location", location)])


def answer_oversized(handler, chunked):
    """White space and then the release document, more than the cap in all, sent in pieces."""
    doc = release_document(handler.app)
    handler.close_connection = True
    handler.send_response(200)
    handler.send_header("Content-Type", "application/json")
    if chunked:
        handler.send_header("Transfer-Encoding", "chunked")
    else:
        handler.send_header("Content-Length", str(OVERSIZED + len(doc)))
    handler.send_header("Connection", "close")
    handler.end_headers()
    pieces = [b" " * PIECE] * (OVERSIZED // PIECE) + [doc]
    try:
        for piece in pieces:
            handler.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece) if chunked else piece)
        if chunked:
            handler.wfile.write(b"0\r\n\r\n")
        handler.wfile.flush()
    except OSError:
        pass  # the client stopped reading, as it should


def answer_release(handler):
    handler._send(200, release_document(handler.app), "application/json")


ROUNDS = [
    ("a redirect to plain http", answer_redirect_to_http, "Respuesta HTTP 302 Found"),
    ("an oversized chunked body", lambda h: answer_oversized(h, True),
     "error decoding response body"),
    ("an oversized body of announced length", lambda h: answer_oversized(h, False),
     "error decoding response body"),
    ("the ordinary release", answer_release, None),
]


class HostileHandler(webapp._Handler):
    """The stand-in's routes, but the production origin's release service answers each request
    as the next round says."""

    def do_GET(self):
        path = urllib.parse.urlsplit(self.path).path
        if path != RELEASE_PATH or self.server.server_address[1] != self.app.port:
            return super().do_GET()
        self._record(path)
        with self.app.lock:
            index = self.app.release_answers
            self.app.release_answers += 1
        if index >= len(ROUNDS):
            self._send(410, b"no more rounds", "text/plain")
            return
        ROUNDS[index][1](self)


def expected_result(app, error):
    if error is None:
        return {"currentVersion": "1.0.1", "latestVersion": "1.2.0", "updateAvailable": True,
                "downloadUrl": app.origin + webapp.RELEASE["downloadUrl"],
                "notes": webapp.RELEASE["notes"], "error": None}
    return {"currentVersion": "1.0.1", "latestVersion": "1.0.1", "updateAvailable": False,
            "downloadUrl": None, "notes": None, "error": error}


def main():
    args = run_e2e.e2e_arguments(("Xvfb", "xwininfo", "openssl"))
    if args is None:
        return 1

    root = tempfile.mkdtemp(prefix="tolvex-hostile-")
    xvfb = None
    app = None
    program = None
    try:
        desktop = Desktop(root)
        pages = os.path.join(root, "pages")
        os.makedirs(pages)
        with open(os.path.join(pages, "index.html"), "w", encoding="utf-8") as f:
            f.write(PAGE % len(ROUNDS))
        cert, key = webapp.issue_server_certificate(args.root, os.path.join(root, "server"))
        app = webapp.WebApp(pages, cert, key, args.port, 0)
        app.release_answers = 0
        for server in app.servers:
            server.RequestHandlerClass = HostileHandler
        xvfb = Xvfb()

        program = Program(args.tolvex, desktop, xvfb.display, [], os.path.join(root, "run.log"))
        window = settled_window(xvfb.display)
        check("the main window opens", window is not None, program.output())
        report = app.wait_report(lambda b: b.get("kind") == "hostile", run_e2e.WAIT * 2)
        check("the page ran its update checks", report is not None, program.output())
        if report:
            results = report["results"]
            check("every call answered", len(results) == len(ROUNDS), results)
            for (what, _, error), got in zip(ROUNDS, results):
                value = got.get("value")
                check(f"{what}: the call resolves", got.get("ok") is True, got)
                check(f"{what}: the result has its six members in order",
                      got.get("keys") == KEYS, got.get("keys"))
                check(f"{what}: the result is {'the release' if error is None else error}",
                      value == expected_result(app, error), value)
        check("the plain-http service was never asked",
              not [r for r in app.requests_for(RELEASE_PATH) if r["port"] == app.plain_port],
              app.requests_for(RELEASE_PATH))
        check("the release service was asked once per call",
              app.release_answers == len(ROUNDS), app.release_answers)
        check("the program keeps running", program.process.poll() is None, program.output())
        check("its window is still there", find_window(xvfb.display) is not None)
        if window:
            close_window(xvfb.display, window["id"])
        status = program.end(30)
        program = None
        check("closing the window ends the process with status 0", status == 0,
              f"status {status}")
    finally:
        if program:
            program.end(0)
        if app:
            app.stop()
        if xvfb:
            xvfb.stop()
        run_e2e.remove_folder(root, args.keep)
    return run_e2e.summary("hostile release")


if __name__ == "__main__":
    sys.exit(main())
