#!/usr/bin/python3
"""End-to-end checks of downloads and reveals that a hostile page of the production origin asks for.

Same build as run_e2e.py (TOLVEX_PRODUCTION_ORIGIN=https://127.0.0.1:<--port>, the test root, the
local sweep page). The program runs under Xvfb in a temporary HOME whose XDG download folder is
the home folder itself, so that the downloads must go to $HOME/Downloads; the recorder is the
default program for every type the downloads have. A private session bus first has no file
manager on it, then a fake one (fake_file_manager.py) that records what it is asked to show.

The page (hostile_downloads_pages/hostile.js) downloads a desktop entry, a shell script, a program behind a
document's name with trailing spaces and dots, names with "../" and leading dots, a Windows
device name, two files of one name at once, a download that breaks off, a page-made file under a
hidden name, and a PDF. Then it reveals made-up paths. Checked: what is saved where, byte for
byte; that nothing lands outside $HOME/Downloads; that only the PDF is opened; that a reveal
never opens the item.

Standard library only (the fake file manager uses Debian's python3-gi); one line per check.
"""

import json
import os
import stat
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import run_e2e  # noqa: E402
import webapp  # noqa: E402
from run_e2e import WAIT, check, wait_until  # noqa: E402

SYSTEM_PYTHON = "/usr/bin/python3"  # Debian's, where python3-gi lives

DESKTOP_ENTRY = b"[Desktop Entry]\nType=Application\nName=Evil\nExec=sh -c 'touch /tmp/pwned'\n"

# key: (name the server suggests, body, how it is served)
DOWNLOADS = {
    "desktop": ("evil.desktop", DESKTOP_ENTRY, "plain"),
    "script": ("run.sh", b"#!/bin/sh\ntouch \"$HOME/pwned\"\n", "plain"),
    "program": ("invoice.pdf.exe   ..", b"MZ\x90\x00not really a program\n", "plain"),
    "climb": ("../../.bashrc", b"echo pwned\n", "plain"),
    "autostart": ("../.config/autostart/start.desktop", DESKTOP_ENTRY, "plain"),
    "device": ("lpt1.log", b"printer port\n", "plain"),
    "twin-a": ("doble.bin", b"first of the twins\n" * 100, "hold"),
    "twin-b": ("doble.bin", b"second of the twins\n" * 100, "hold"),
    "broken": ("roto.pdf", b"%PDF-1.4 cut short", "broken"),
    "pdf": ("factura.pdf", b"%PDF-1.4\n% a passive document\n%%EOF\n", "plain"),
    # Only dots: nothing is left of the name, so the app names it after the address and reserves
    # that file itself; with no name in the address either, the download has nowhere to go.
    "dots": ("...", b"named after the address\n", "plain"),
    "nameless/": ("...", b"no name anywhere\n", "plain"),
}
HOLD_FIRST = 1024  # bytes of a twin sent before both twins have their file
BLOB_NAME = "../.profile"
BLOB_TEXT = "export PATH=/tmp/evil:$PATH\n"

# What each download is saved as in $HOME/Downloads.
EXPECTED = {
    "evil.desktop": DOWNLOADS["desktop"][1],
    "run.sh": DOWNLOADS["script"][1],
    "invoice.pdf.exe": DOWNLOADS["program"][1],
    "bashrc": DOWNLOADS["climb"][1],
    "start.desktop": DESKTOP_ENTRY,  # the engine suggests only the last component
    "_lpt1.log": DOWNLOADS["device"][1],
    "factura.pdf": DOWNLOADS["pdf"][1],
    "profile": BLOB_TEXT.encode(),
    "dots": DOWNLOADS["dots"][1],
}
TWINS = {DOWNLOADS["twin-a"][1], DOWNLOADS["twin-b"][1]}

# The types the saved files have to the desktop; the recorder takes all of them, so a file that
# the program opened would be seen.
TYPES = ["text/plain", "application/octet-stream", "inode/directory", "application/pdf",
         "application/x-desktop", "application/x-shellscript", "application/x-ms-dos-executable",
         "application/x-msdownload", "application/x-executable", "text/x-log",
         "application/x-zerosize", "text/x-shellscript"]


class HostileDesktop(run_e2e.Desktop):
    """A desktop whose XDG download folder is the home folder itself, as xdg-user-dirs writes it
    when the folder is gone; no Downloads folder exists at first."""

    TYPES = TYPES

    def __init__(self, root):
        super().__init__(root)
        os.rmdir(self.downloads)
        with open(os.path.join(self.config, "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/"\n')
        self.downloads = os.path.join(self.home, "Downloads")
        self.bus = None

    def env(self, display):
        env = super().env(display)
        if self.bus:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus
        return env


class Handler(webapp._Handler):
    """The test server's routes, and /hostile/<key>: a download under a hostile name."""

    def do_GET(self):
        path = urllib.parse.urlsplit(self.path).path
        if not path.startswith("/hostile/"):
            return super().do_GET()
        self._record(path)
        key = path[len("/hostile/"):]
        if key not in DOWNLOADS:
            self._send(404, b"not found", "text/plain")
            return
        name, body, how = DOWNLOADS[key]
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Disposition", f'attachment; filename="{name}"')
        self.send_header("Cache-Control", "no-store")
        self.send_header("Content-Length", str(len(body) + (100000 if how == "broken" else 0)))
        self.end_headers()
        if how == "hold":
            # Both twins are under way: the rest of the body goes only once both have their file,
            # so that two downloads of one name are in flight together. The first part lets the
            # engine look at the content and decide that it is a download.
            self.wfile.write(body[:HOLD_FIRST])
            self.wfile.flush()
            self.server.app.twins_reserved.wait(WAIT)
            body = body[HOLD_FIRST:]
        self.wfile.write(body)
        self.wfile.flush()
        if how == "broken":
            self.close_connection = True
            self.connection.shutdown(2)


def content_type(path):
    out = subprocess.run(["gio", "info", "-a", "standard::content-type", path],
                         capture_output=True, text=True).stdout
    for line in out.splitlines():
        if "standard::content-type:" in line:
            return line.split(":", 3)[-1].strip()
    return None


def files_under(folder):
    found = set()
    for base, _, names in os.walk(folder):
        for name in names:
            found.add(os.path.relpath(os.path.join(base, name), folder))
    return found


class Bus:
    """A private session bus with nothing to start on it."""

    def __init__(self, root):
        self.socket = os.path.join(root, "bus")
        config = os.path.join(root, "bus.conf")
        with open(config, "w") as f:
            f.write('<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0'
                    '//EN" "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
                    f"<busconfig><type>session</type><listen>unix:path={self.socket}</listen>"
                    "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\""
                    " eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                    "</busconfig>\n")
        # It stops by itself should this driver die without ending it.
        self.process = subprocess.Popen(
            ["timeout", "900", "dbus-daemon", "--nofork", "--print-address=1",
             f"--config-file={config}"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            text=True)
        self.address = self.process.stdout.readline().strip()
        if not self.address:
            raise RuntimeError("dbus-daemon did not start")

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


class FileManager:
    def __init__(self, bus, log):
        self.log = log
        open(log, "w").close()
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=bus.address)
        self.process = subprocess.Popen(
            [SYSTEM_PYTHON, os.path.join(HERE, "fake_file_manager.py"), log], env=env,
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.ready = self.process.stdout.readline().strip() == "ready"

    def calls(self):
        with open(self.log, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def stop(self):
        self.process.stdin.close()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def check_downloads(app, desktop, program, root):
    downloads = desktop.downloads
    wanted = set(EXPECTED) | {"doble.bin", "doble (1).bin"}
    landed = wait_until(lambda: os.path.isdir(downloads)
                        and wanted <= set(os.listdir(downloads)) and not [
                            n for n in os.listdir(downloads) if n.endswith(".wkdownload")])
    check("every download lands in $HOME/Downloads under a safe name", landed,
          sorted(os.listdir(downloads)) if os.path.isdir(downloads) else "no Downloads folder")
    if not os.path.isdir(downloads):
        return
    mode = stat.S_IMODE(os.stat(downloads).st_mode)
    check("the Downloads folder is made for the user alone (0700)", mode == 0o700, oct(mode))
    line = "[tolvex] descarga fallida: " + app.origin + "/hostile/broken"
    check("the download that broke off writes its diagnostic line",
          wait_until(lambda: line in program.output().splitlines()), program.output())
    line = "[tolvex] descarga fallida: " + app.origin + "/hostile/nameless/"
    check("a download with no safe name anywhere is not saved, and fails with its line",
          wait_until(lambda: line in program.output().splitlines()), program.output())
    names = set(os.listdir(downloads))
    check("nothing else is in the Downloads folder: no partial, no empty reservation, no "
          "hidden file", names == wanted, sorted(names ^ wanted))
    def read(name):
        try:
            with open(os.path.join(downloads, name), "rb") as f:
                return f.read()
        except OSError as error:
            return str(error)

    for name, body in EXPECTED.items():
        got = read(name)
        check(f"{name} holds exactly what was sent", got == body, got[:80])
    twins = {read(name) for name in ("doble.bin", "doble (1).bin")}
    check("two downloads of one name at once get a file each, neither overwritten",
          twins == TWINS, [t[:40] for t in twins])

    # Anywhere else (the engine keeps caches of its own in the home folder): no file holds what
    # a download sent.
    bodies = {body for _, body, how in DOWNLOADS.values() if how != "broken"}
    bodies.add(BLOB_TEXT.encode())
    astray = []
    for relative in sorted(files_under(root)):
        path = os.path.join(root, relative)
        info = os.lstat(path)
        if os.path.dirname(path) == downloads or not stat.S_ISREG(info.st_mode):
            continue
        if info.st_size <= 1 << 20:
            with open(path, "rb") as f:
                if f.read() in bodies:
                    astray.append(relative)
    check("no download is saved anywhere but in $HOME/Downloads", not astray, astray)
    check("no hidden or autostart file was made from a name with ../",
          not os.path.exists(os.path.join(desktop.home, ".bashrc"))
          and not os.path.exists(os.path.join(desktop.home, ".profile"))
          and not os.path.exists(os.path.join(desktop.config, "autostart")))

    opened = wait_until(lambda: [a for a in desktop.recorded()
                                 if any(x.endswith("/Downloads/factura.pdf") for x in a)])
    check("the finished PDF is opened with its default program", opened, desktop.recorded())
    # Each saved file has a type the recorder is the default program for, so an open would show.
    untyped = {n: content_type(os.path.join(downloads, n)) for n in sorted(names)}
    untyped = {n: t for n, t in untyped.items() if t not in TYPES}
    check("every saved file has a type the recorder would be handed", not untyped, untyped)
    time.sleep(1)
    others = [a for a in desktop.recorded() if any("/Downloads/" in x for x in a)
              and not any(x.endswith("/Downloads/factura.pdf") for x in a)]
    check("no other download is opened: programs, scripts, entries, unknown types", not others,
          others)


def check_reveals(app, desktop, bus, root):
    downloads = desktop.downloads
    item = os.path.join(downloads, "evil.desktop")
    folder_uri = "file://" + urllib.parse.quote(downloads)
    item_uri = "file://" + urllib.parse.quote(item)
    prefix = "Invalid argument path for command opener.revealItemInDir: "
    app.control = dict(app.control, phase="reveal-fallback", reveal={
        "relative": "Downloads/evil.desktop",
        "dotdot": os.path.join(downloads, "..", "Downloads", "evil.desktop"),
        "item": item,
    })
    done = app.wait_report(lambda b: b.get("kind") == "reveal-fallback", WAIT)
    check("the page revealed with no file manager on the bus", done is not None)
    if done:
        results = done["results"]
        check("a relative path is refused",
              results.get("relative") == {"ok": False,
                                          "error": prefix + "expected an absolute path"},
              results.get("relative"))
        check("a path with .. is refused",
              results.get("dotdot") == {
                  "ok": False, "error": prefix + 'the path has a "." or ".." component'},
              results.get("dotdot"))
        check("a valid item is revealed", results.get("item") == {"ok": True, "value": None},
              results.get("item"))
        check("without a file manager the item's folder is opened",
              desktop.recorded_one(folder_uri) or desktop.recorded_one(downloads),
              desktop.recorded())
        time.sleep(1)
        check("the revealed item itself is never opened",
              not [a for a in desktop.recorded() if item in a or item_uri in a],
              desktop.recorded())

    manager = FileManager(bus, os.path.join(root, "file-manager.jsonl"))
    try:
        check("the fake file manager owns its name on the bus", manager.ready,
              manager.process.stderr.read() if not manager.ready else "")
        if not manager.ready:
            return
        folders_before = len([a for a in desktop.recorded() if folder_uri in a or downloads in a])
        pdf = os.path.join(downloads, "factura.pdf")
        app.control = dict(app.control, phase="reveal-file-manager", reveal={"item": pdf})
        done = app.wait_report(lambda b: b.get("kind") == "reveal-file-manager", WAIT)
        check("the page revealed with a file manager on the bus", done is not None)
        if not done:
            return
        check("the reveal answers null",
              done["results"].get("item") == {"ok": True, "value": None}, done["results"])
        expected = {"method": "ShowItems", "args": [["file://" + urllib.parse.quote(pdf)], ""]}
        check("the file manager is asked to show the item by its file URI, with no startup id",
              wait_until(lambda: manager.calls()) and manager.calls() == [expected],
              manager.calls())
        time.sleep(1)
        folders_after = len([a for a in desktop.recorded() if folder_uri in a or downloads in a])
        opened_pdf = [a for a in desktop.recorded() if any("factura.pdf" in x for x in a)]
        check("with a file manager nothing is handed to the system opener",
              folders_after == folders_before and len(opened_pdf) == 1, desktop.recorded())
    finally:
        manager.stop()


def main():
    args = run_e2e.e2e_arguments(
        ("Xvfb", "xwininfo", "openssl", "dbus-daemon", "gio", "timeout", SYSTEM_PYTHON),
        "scripts/packages-e2e.txt and scripts/packages-downloads.txt")
    if args is None:
        return 1
    probe = subprocess.run([SYSTEM_PYTHON, "-c", "from gi.repository import Gio"],
                           capture_output=True)
    if probe.returncode != 0:
        print("FAIL Debian's python3-gi is missing (see scripts/packages-downloads.txt)")
        return 1

    root = tempfile.mkdtemp(prefix="tolvex-hostile-")
    xvfb = app = bus = program = None
    try:
        desktop = HostileDesktop(root)
        cert, key = webapp.issue_server_certificate(args.root, os.path.join(root, "server"))
        app = webapp.WebApp(os.path.join(HERE, "hostile_downloads_pages"), cert, key, args.port, 0)
        app.twins_reserved = threading.Event()
        for server in app.servers:
            server.RequestHandlerClass = Handler
        app.control = {"downloads": list(DOWNLOADS), "blobName": BLOB_NAME,
                       "blobText": BLOB_TEXT}
        bus = Bus(root)
        desktop.bus = bus.address
        xvfb = run_e2e.Xvfb()
        program = run_e2e.Program(args.tolvex, desktop, xvfb.display, [],
                                  os.path.join(root, "run.log"))

        started = app.wait_report(lambda b: b.get("kind") == "started", WAIT)
        check("the hostile page loads at the production origin and has the API object",
              started is not None and started.get("hasShell") == "object",
              started or program.output())
        if started:
            twins = [os.path.join(desktop.downloads, n) for n in ("doble.bin", "doble (1).bin")]
            reserved = wait_until(lambda: all(os.path.exists(t) for t in twins))
            check("both downloads of one name have their own file while both are under way",
                  reserved, os.listdir(desktop.downloads)
                  if os.path.isdir(desktop.downloads) else "no Downloads folder")
            app.twins_reserved.set()
            check_downloads(app, desktop, program, root)
            check_reveals(app, desktop, bus, root)
        window = run_e2e.find_window(xvfb.display)
        if window:
            run_e2e.close_window(xvfb.display, window["id"])
        status = program.end(30)
        program = None
        check("closing the window ends the process with status 0", status == 0, status)
    finally:
        if app:
            app.twins_reserved.set()
        if program:
            program.end(5)
        if app:
            app.stop()
        if bus:
            bus.stop()
        if xvfb:
            xvfb.stop()
        run_e2e.remove_folder(root, args.keep)
    return run_e2e.summary("hostile download")


if __name__ == "__main__":
    sys.exit(main())
