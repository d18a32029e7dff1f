#!/usr/bin/python3
"""End-to-end checks of the real `tolvex` under Xvfb.

The program must be built with TOLVEX_PRODUCTION_ORIGIN=https://127.0.0.1:<--port> and
TOLVEX_TEST_ROOT_CA=<--root>/root.pem. Each run gets a temporary HOME with its own XDG folders,
where the default browser, mail program and file opener are a recorder script; a local HTTPS
server plays the production origin (and, on a second port, another origin). One program start
covers the window, the bridge, the commands, links, downloads and a frame of another origin; a
second start, with command-line arguments, checks that they change nothing and that the cookie
of the first run is still there.

Standard library only; prints one line per check and exits non-zero when any check fails.
"""

import argparse
import ctypes
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import webapp  # noqa: E402

USER_AGENT = ("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/120.0.0.0 Safari/537.36 TolvexDesktop/1.0.1")
WAIT = 60  # seconds: an upper bound for anything to show up, never a speed requirement

FAILURES = []


def check(name, condition, detail=""):
    print(("ok   " if condition else "FAIL ") + name + ("" if condition else f": {detail}"),
          flush=True)
    if not condition:
        FAILURES.append(name)


def wait_until(probe, timeout=WAIT, interval=0.2):
    end = time.monotonic() + timeout
    while True:
        value = probe()
        if value or time.monotonic() > end:
            return value
        time.sleep(interval)


class Desktop:
    """A temporary HOME whose XDG associations send everything to the recorder."""

    SCHEMES = ["http", "https", "mailto", "tel", "tolvex-e2e-scheme"]
    TYPES = ["text/plain", "application/octet-stream", "inode/directory"]

    def __init__(self, root):
        self.home = os.path.join(root, "home")
        self.config = os.path.join(self.home, ".config")
        self.data = os.path.join(self.home, ".local", "share")
        self.cache = os.path.join(self.home, ".cache")
        self.runtime = os.path.join(root, "runtime")
        self.downloads = os.path.join(self.home, "Descargas")
        self.record = os.path.join(root, "record.jsonl")
        for folder in (self.config, self.data, self.cache, self.downloads,
                       os.path.join(self.data, "applications")):
            os.makedirs(folder, exist_ok=True)
        os.makedirs(self.runtime, mode=0o700, exist_ok=True)
        open(self.record, "w").close()
        with open(os.path.join(self.config, "user-dirs.dirs"), "w") as f:
            f.write(f'XDG_DOWNLOAD_DIR="$HOME/Descargas"\n')
        mimes = [f"x-scheme-handler/{s}" for s in self.SCHEMES] + self.TYPES
        with open(os.path.join(self.data, "applications", "tolvex-recorder.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Recorder\n"
                    f"Exec={sys.executable} {os.path.join(HERE, 'recorder.py')} %u\n"
                    f"MimeType={';'.join(mimes)};\nNoDisplay=true\n")
        with open(os.path.join(self.config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n")
            for mime in mimes:
                f.write(f"{mime}=tolvex-recorder.desktop\n")

    def env(self, display):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("XDG_", "DBUS_", "WAYLAND", "GTK_", "GDK_"))}
        env.update({
            "HOME": self.home, "DISPLAY": display, "XDG_CONFIG_HOME": self.config,
            "XDG_DATA_HOME": self.data, "XDG_CACHE_HOME": self.cache,
            "XDG_RUNTIME_DIR": self.runtime, "XDG_DATA_DIRS": "/usr/local/share:/usr/share",
            "TOLVEX_E2E_RECORD": self.record, "GDK_BACKEND": "x11",
        })
        for proxy in ("http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                      "ALL_PROXY"):
            env.pop(proxy, None)
        return env

    def recorded(self):
        with open(self.record, encoding="utf-8") as f:
            return [json.loads(line)["args"] for line in f if line.strip()]

    def recorded_one(self, wanted):
        return wait_until(lambda: [a for a in self.recorded() if wanted in a])


class Xvfb:
    def __init__(self):
        read, write = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1920x1080x24", "-nolisten",
             "tcp"], pass_fds=[write], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read, 16)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            number += chunk
        os.close(read)
        self.display = ":" + number.decode().strip()

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


def find_window(display):
    """The id and geometry of the mapped window titled "Tolvex", or None."""
    out = subprocess.run(["xwininfo", "-root", "-tree", "-display", display],
                         capture_output=True, text=True).stdout
    for line in out.splitlines():
        m = re.match(r'\s*(0x[0-9a-f]+) "Tolvex": .*?\s(\d+)x(\d+)\+(-?\d+)\+(-?\d+)', line)
        if m and int(m.group(2)) > 100:
            return {"id": m.group(1), "size": (int(m.group(2)), int(m.group(3))),
                    "position": (int(m.group(4)), int(m.group(5)))}
    return None


def xprop(display, window, *names):
    return subprocess.run(["xprop", "-display", display, "-id", window, *names],
                          capture_output=True, text=True).stdout


def close_window(display, window):
    """Asks the window to close as a window manager does: WM_DELETE_WINDOW."""
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(Event)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError("cannot open " + display)
    event = Event()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = int(window, 16)
    event.xclient.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(dpy, int(window, 16), 0, 0, ctypes.byref(event))
    x11.XFlush(dpy)
    x11.XCloseDisplay(dpy)


class Program:
    def __init__(self, path, desktop, display, args, log):
        self.log = log
        self.stderr = open(log, "w")
        self.process = subprocess.Popen([path, *args], env=desktop.env(display),
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=self.stderr, cwd=desktop.home)

    def output(self):
        with open(self.log, encoding="utf-8", errors="replace") as f:
            return f.read()

    def end(self, timeout):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return None
        finally:
            self.stderr.close()


def check_commands(results, origin, app, where):
    info = {"platform": "windows", "version": "1.0.1"}
    check(f"{where}: desktop_get_info answers the descriptor",
          results.get("getInfo") == {"ok": True, "value": info}, results.get("getInfo"))
    check(f"{where}: desktop_get_info ignores its arguments",
          results.get("getInfoWithArgs") == {"ok": True, "value": info})
    check(f"{where}: desktop_open_url accepts an https address",
          results.get("openAccepted") == {"ok": True, "value": None}, results.get("openAccepted"))
    http_only = {"ok": False, "error": "Solo se permiten enlaces http(s)."}
    check(f"{where}: desktop_open_url refuses mailto:", results.get("openMailto") == http_only,
          results.get("openMailto"))
    check(f"{where}: desktop_open_url refuses a scheme in capitals",
          results.get("openUpperScheme") == http_only, results.get("openUpperScheme"))
    missing = results.get("openMissing", {})
    check(f"{where}: desktop_open_url without url is an argument error",
          not missing.get("ok") and "url" in missing.get("error", "")
          and "desktop_open_url" in missing.get("error", ""), missing)
    number = results.get("openNumber", {})
    check(f"{where}: desktop_open_url with a number is an argument error",
          not number.get("ok") and number.get("error", "").startswith(
              "Invalid argument url for command desktop_open_url"), number)
    updates = results.get("checkUpdates", {})
    expected = {"currentVersion": "1.0.1", "latestVersion": "1.2.0", "updateAvailable": True,
                "downloadUrl": app.origin + "/downloads/tolvex-desktop-1.2.0.exe",
                "notes": webapp.RELEASE["notes"], "error": None}
    check(f"{where}: desktop_check_updates asks the release service",
          updates == {"ok": True, "value": expected}, updates)
    check(f"{where}: an unknown command is not found",
          results.get("unknown") == {"ok": False, "error": "Command desktop_nope not found"},
          results.get("unknown"))
    check(f"{where}: command names are case-sensitive",
          results.get("wrongCase") == {"ok": False, "error": "Command DESKTOP_GET_INFO not found"},
          results.get("wrongCase"))
    check(f"{where}: an unknown module operation is not found",
          results.get("unknownModule") == {"ok": False, "error": "Command nomodule.op not found"},
          results.get("unknownModule"))
    check(f"{where}: opener.openPath is refused by the grants",
          results.get("openerOpenPath") == {
              "ok": False, "error": "Command opener.openPath not allowed by ACL"},
          results.get("openerOpenPath"))


def first_run(program, app, desktop, display):
    window = wait_until(lambda: find_window(display))
    check("the main window opens", window is not None)
    if window is None:
        return None
    check("the window opens at 1280 x 820", window["size"] == (1280, 820), window)
    check("the window is centred on the screen", window["position"] == (320, 130), window)
    hints = xprop(display, window["id"], "WM_NORMAL_HINTS")
    check("the window's minimum size is 380 x 600",
          "program specified minimum size: 380 by 600" in hints, hints)

    loaded = app.wait_report(lambda b: b.get("kind") == "loaded" and b.get("stage") == "first",
                             WAIT)
    check("the production origin loads", loaded is not None, program.output())
    if loaded is None:
        return window
    check("__TOLVEX_DESKTOP__ is set after the load",
          loaded["desktop"] == {"platform": "windows", "version": "1.0.1"}, loaded)
    check("navigator.userAgent is the desktop user agent", loaded["userAgent"] == USER_AGENT,
          loaded["userAgent"])
    check("the page sees the API object", loaded["hasShell"] == "object", loaded["hasShell"])
    check("the web view fills the client area", loaded["inner"] == [1280, 820], loaded["inner"])
    agents = {r["headers"].get("User-Agent") for r in app.requests_for("/")
              if r["port"] == app.port}
    check("the server sees the desktop user agent", agents == {USER_AGENT}, agents)
    title = xprop(display, window["id"], "_NET_WM_NAME", "WM_NAME")
    check("the title stays Tolvex whatever the page's title",
          title.count('"Tolvex"') == 2, title)

    commands = app.wait_report(lambda b: b.get("kind") == "commands" and b["stage"] == "first",
                               WAIT)
    check("the production page ran the commands", commands is not None)
    if commands:
        results = commands["results"]
        check_commands(results, app.origin, app, "production origin")
        check("production origin: opener.openUrl is granted",
              results.get("openerAllowed") == {"ok": True, "value": None},
              results.get("openerAllowed"))
        check("production origin: opener.openUrl keeps to its allow list",
              results.get("openerOutsideScope") == {
                  "ok": False, "error": "Not allowed to open url file:///etc/passwd"},
              results.get("openerOutsideScope"))
        check("desktop_open_url reached the default browser",
              desktop.recorded_one(app.origin + "/opened-by-command?stage=first"))
        check("opener.openUrl reached the default browser",
              desktop.recorded_one(app.origin + "/opened-by-opener?stage=first"))

    clicks = app.wait_report(lambda b: b.get("kind") == "clicks", WAIT)
    check("the link clicks ran", clicks is not None)
    if clicks:
        for address, what in [
            (app.origin + "/downloads/tolvex-setup.zip", "a relative /downloads/ link"),
            (app.origin + "/app/TolvexSetup.EXE?canal=estable", "an installer link"),
            ("https://play.google.com/store/apps/details?id=com.tolvex.app", "a store link"),
            (app.origin + "/downloads/nested.zip", "a click inside an anchor"),
            (app.origin + "/blank-target", "a _blank link (opener click script)"),
        ]:
            check(f"{what} goes to the default browser as {address}",
                  desktop.recorded_one(address))
        check("the link's own listener does not see a taken-over click",
              clicks["linkListenerSaw"] == 0, clicks)
        check("the window stays on its page after the clicks",
              clicks["hrefAfter"] == app.origin + "/", clicks)
        check("no taken-over link was requested from the server",
              not app.requests_for("/downloads/") and not app.requests_for("/app/"))

    frame = app.wait_report(lambda b: b.get("kind") == "frame" and "attempts" in b, WAIT)
    check("the frame of another origin loaded and reported", frame is not None)
    if frame:
        attempts = frame["attempts"]
        check("the frame has no API object of its own", attempts["ownShell"] == "undefined",
              attempts)
        check("the frame cannot reach the channel's handler", attempts["handler"] == "undefined",
              attempts)
        check("the frame cannot use the top page's API object",
              attempts["parentShell"].startswith("refused: SecurityError"), attempts)
        check("the frame cannot post into the top document",
              attempts["parentEvent"].startswith("refused: SecurityError"), attempts)
        time.sleep(1)
        check("nothing the frame asked for was opened",
              not [a for a in desktop.recorded() if any("opened-by-frame" in x for x in a)],
              desktop.recorded())

    downloads = app.wait_report(lambda b: b.get("kind") == "downloads", WAIT)
    check("the downloads ran", downloads is not None)
    if downloads:
        first = os.path.join(desktop.downloads, "informe.txt")
        second = os.path.join(desktop.downloads, "informe (1).txt")
        check("a download lands in the Downloads folder", wait_until(lambda: os.path.exists(first)),
              os.listdir(desktop.downloads))
        check("a second download of the same name does not overwrite the first",
              wait_until(lambda: os.path.exists(second)), os.listdir(desktop.downloads))
        opened = wait_until(lambda: [a for a in desktop.recorded()
                                     if any(x.endswith("informe.txt") for x in a)])
        check("a finished download is opened with its default program", opened,
              desktop.recorded())
        line = "[tolvex] descarga fallida: " + app.origin + "/files/broken-datos.bin"
        check("a failed download writes its diagnostic line",
              wait_until(lambda: line in program.output().splitlines()), program.output())
        check("the failed download's line is written once",
              program.output().splitlines().count(line) == 1, program.output())
        check("a mailto: navigation goes to the mail program unchanged",
              desktop.recorded_one("mailto:Soporte@Tolvex.Example?subject=Hola"))
        installer = app.origin + "/files/Instalador.exe"
        check("an installer download started by page code goes to the default browser",
              desktop.recorded_one(installer))
        check("a download the hook cancelled writes no failure line",
              "[tolvex] descarga fallida: " + installer not in program.output(),
              program.output())
        check("a download the hook cancelled leaves no file",
              not [n for n in os.listdir(desktop.downloads) if "Instalador" in n],
              os.listdir(desktop.downloads))
        check("a scheme the engine cannot load is not handed to the system",
              not [a for a in desktop.recorded() if any("tolvex-e2e-scheme" in x for x in a)],
              desktop.recorded())
        check("the window stays on its page after the downloads",
              downloads["hrefAfter"] == app.origin + "/", downloads)
        check("no partial file of the failed download is left under its name",
              not os.path.exists(os.path.join(desktop.downloads, "broken-datos.bin")),
              os.listdir(desktop.downloads))

    second = app.wait_report(lambda b: b.get("kind") == "loaded" and b["stage"] == "second", WAIT)
    check("an ordinary link navigates", second is not None)
    if second:
        check("__TOLVEX_DESKTOP__ is set again after a navigation",
              second["desktop"] == {"platform": "windows", "version": "1.0.1"}
              and second["bridgeGuard"], second)
    other = app.wait_report(lambda b: b.get("kind") == "commands" and b["stage"] == "other", WAIT)
    check("a page of another origin loads and runs the commands", other is not None)
    if other:
        results = other["results"]
        check_commands(results, app.other_origin, app, "another origin")
        check("another origin: opener.openUrl is refused by the grants",
              results.get("openerAllowed") == {
                  "ok": False, "error": "Command opener.openUrl not allowed by ACL"},
              results.get("openerAllowed"))
        check("another origin: desktop_open_url reached the default browser",
              desktop.recorded_one(app.other_origin + "/opened-by-command?stage=other"))
        loaded_other = app.wait_report(
            lambda b: b.get("kind") == "loaded" and b["stage"] == "other", 1)
        check("pages of another origin get the bridge too",
              loaded_other and loaded_other["desktop"] == {"platform": "windows",
                                                           "version": "1.0.1"}, loaded_other)
    return window


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tolvex", required=True)
    parser.add_argument("--port", type=int, required=True, help="the production origin's port")
    parser.add_argument("--root", required=True, help="folder of the test root the build trusts")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    args = parser.parse_args()
    args.tolvex = os.path.abspath(args.tolvex)

    for tool in ("Xvfb", "xwininfo", "xprop", "openssl"):
        if shutil.which(tool) is None:
            print(f"FAIL missing tool {tool} (see scripts/packages-e2e.txt)")
            return 1

    root = tempfile.mkdtemp(prefix="tolvex-e2e-")
    xvfb = None
    app = None
    try:
        desktop = Desktop(root)
        cert, key = webapp.issue_server_certificate(args.root, os.path.join(root, "server"))
        app = webapp.WebApp(os.path.join(HERE, "pages"), cert, key, args.port, 0)
        xvfb = Xvfb()

        app.control = {"mode": "first", "other": app.other_origin}
        program = Program(args.tolvex, desktop, xvfb.display, [], os.path.join(root, "run1.log"))
        check("a test build says on standard error that it trusts a test root",
              wait_until(lambda: "[tolvex]" in program.output() and "prueba" in program.output(),
                         10), program.output())
        window = first_run(program, app, desktop, xvfb.display)
        if window:
            close_window(xvfb.display, window["id"])
        status = program.end(30)
        check("closing the window ends the process with status 0", status == 0,
              f"status {status}; {program.output()}")

        # The second start: arguments that GTK or GLib would act on must change nothing.
        app.control = {"mode": "restart", "other": app.other_origin}
        program = Program(args.tolvex, desktop, xvfb.display,
                          ["--help", "--display=:4242", "--version", "https://example.invalid/"],
                          os.path.join(root, "run2.log"))
        window = wait_until(lambda: find_window(xvfb.display))
        check("with command-line arguments the window still opens at 1280 x 820",
              window is not None and window["size"] == (1280, 820), window)
        restarted = app.wait_report(
            lambda b: b.get("kind") == "loaded" and b.get("stage") == "restart", WAIT)
        check("with command-line arguments the production origin still loads",
              restarted is not None, program.output())
        if restarted:
            check("a restart keeps the previous run's cookie",
                  "tolvex_e2e=kept" in restarted["cookie"], restarted)
        if window:
            close_window(xvfb.display, window["id"])
        status = program.end(30)
        check("the second run also ends with status 0", status == 0,
              f"status {status}; {program.output()}")
    finally:
        if app:
            app.stop()
        if xvfb:
            xvfb.stop()
        if args.keep:
            print("kept", root)
        else:
            shutil.rmtree(root, ignore_errors=True)

    print(f"{len(FAILURES)} failed" if FAILURES else "all e2e checks passed")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
