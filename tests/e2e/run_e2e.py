#!/usr/bin/python3
"""End-to-end checks of the real `tolvex` under Xvfb.

The program must be built with TOLVEX_PRODUCTION_ORIGIN=https://127.0.0.1:<--port>,
TOLVEX_TEST_ROOT_CA=<--root>/root.pem and TOLVEX_E2E_LOCAL_PAGE=tests/e2e/pages/local-sweep.html
(the sweep of the shell operations also runs from the local content, app://localhost/e2e.html).
Each run gets a temporary HOME with its own XDG folders,
where the default browser, mail program and file opener are a recorder script; a local HTTPS
server plays the production origin (and, on a second port, another origin). One program start
covers the parts asked for with --part (all by default):

  window     the window, the start of a test build, the bridge and the commands on the production
             origin, and a second start, with command-line arguments, which must change nothing
             and still have the first run's cookie
  links      link clicks, a frame of another origin, an ordinary link and a page of another origin
  downloads  downloads, a mailto: navigation and an installer started by page code
  sweep      every shell operation from the production origin at several addresses, from the
             local content and from refused origins

CTest runs each part as its own entry (e2e_window, e2e_links, e2e_downloads, e2e_sweep).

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
import urllib.parse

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


def settled_window(display, size=(1280, 820), timeout=WAIT):
    """The main window once it has the given size, or the last state seen before the timeout.

    A loaded machine can show the window mapped before its first configure has been applied, so
    a single look may catch the toolkit's provisional geometry.
    """
    last = {}

    def probe():
        window = find_window(display)
        if window:
            last["window"] = window
        return window if window and window["size"] == size else None

    return wait_until(probe, timeout) or last.get("window")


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
    together = [{"ok": True, "value": info}, {"ok": True, "value": expected},
                {"ok": False, "error": "Command desktop_nope not found"}, {"ok": True, "value": info}]
    check(f"{where}: calls made in one turn each take their own answer",
          results.get("together") == together, results.get("together"))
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


# The local page of the e2e build (TOLVEX_E2E_LOCAL_PAGE, see scripts/e2e), and the start page.
LOCAL_PAGE = "app://localhost/e2e.html"
LOCAL_STEP = 3
GRANTED_STEPS = (0, 1, 2, LOCAL_STEP)
START_PAGE = os.path.join(HERE, "..", "..", "www", "index.html")

PERMISSIONS = os.path.join(HERE, "..", "..", "shell", "permissions")
ACL_ERROR = "Command {} not allowed by ACL"
NOT_SUPPORTED = "Command {} is not supported on this platform"


def catalogue():
    """(allowed, refused): the operations the default sets grant, and the rest of the catalogue."""
    allowed, refused = [], []
    for name in sorted(os.listdir(PERMISSIONS)):
        with open(os.path.join(PERMISSIONS, name), encoding="utf-8") as f:
            doc = json.load(f)
        granted = set(doc["sets"]["default"]["operations"])
        for op in doc["operations"]:
            (allowed if op in granted else refused).append(f"{doc['module']}.{op}")
    return allowed, refused


def write_png(path, width, height, pixels):
    """An 8-bit RGBA PNG of `pixels` (rows of (r, g, b, a)); gives its bytes."""
    import struct
    import zlib

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\x00" + bytes(v for px in row for v in px) for row in pixels)
    data = (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(data)
    return data


PNG_PIXELS = [[(255, 0, 0, 255), (0, 255, 0, 128)], [(0, 0, 255, 0), (10, 20, 30, 40)],
              [(1, 2, 3, 4), (250, 251, 252, 253)]]


def sweep_plan(app, root):
    """The control members for the sweep pages: lists, the chain of pages and the test image."""
    allowed, refused = catalogue()
    png = os.path.join(root, "image.png")
    png_bytes = write_png(png, 2, 3, PNG_PIXELS)
    production = app.origin
    chain = [
        # The production origin at several paths, queries and fragments.
        production + "/sweep.html?step=0#inicio",
        production + "/deep/path/sweep.html?step=1&q=a%20b&x=%2F#frag/ment",
        production + "/deep/path/sweep.html?step=2",
        # The shell's local content: the test page the e2e build embeds beside the start page.
        LOCAL_PAGE + "?step=3&server=" + urllib.parse.quote(production, safe=""),
        # Refused: plain http on the production host, another port, another host.
        f"http://127.0.0.1:{app.plain_port}/sweep.html?step=4",
        f"https://127.0.0.1:{app.other_port}/sweep.html?step=5",
        f"https://localhost:{app.port}/sweep.html?step=6",
    ]
    return {
        "allowed": allowed, "refused": refused, "chain": chain, "png": png,
        "pngBytes": list(png_bytes),
        "openable": ["mailto:sweep@tolvex.example?subject=Hola", "tel:+34600000000",
                     f"http://127.0.0.1:{app.port}/opened-by-sweep-http",
                     production + "/opened-by-sweep-https"],
        "localOpenable": ["mailto:local-sweep@tolvex.example?subject=Local", "tel:+34600000001",
                          f"http://127.0.0.1:{app.port}/opened-by-local-sweep-http",
                          production + "/opened-by-local-sweep-https"],
        "unopenable": ["file:///etc/hostname", "ftp://127.0.0.1/x", "javascript:alert(1)",
                       "tolvex-e2e-scheme:probe", "data:text/plain,hola"],
    }


def check_sweep_values(values, plan, desktop):
    def value(name):
        return values.get(name, {}).get("value")

    for name, expected in [("app.getName", "Tolvex"), ("app.getVersion", "1.0.1"),
                           ("app.getIdentifier", "com.tolvex.app"),
                           ("app.getPackagingType", None),
                           ("window.innerSize", {"width": 1280, "height": 820}),
                           ("window.scaleFactor", 1), ("window.title", "Tolvex"),
                           ("window.getAll", ["main"]), ("window.isVisible", True),
                           ("webview.getAll", [{"label": "main", "windowLabel": "main"}]),
                           ("webview.size", {"width": 1280, "height": 820}),
                           ("webview.position", {"x": 0, "y": 0}),
                           ("window.outerPosition", {"x": 320, "y": 130})]:
        check(f"values: {name} answers {expected!r}",
              values.get(name) == {"ok": True, "value": expected}, values.get(name))
    shell_version = value("app.getShellVersion")
    check("values: app.getShellVersion is a version text",
          isinstance(shell_version, str) and re.fullmatch(r"\d+\.\d+\.\d+", shell_version),
          shell_version)
    check("values: window.theme is light or dark", value("window.theme") in ("light", "dark"),
          values.get("window.theme"))
    monitor = {"name": None, "size": {"width": 1920, "height": 1080},
               "position": {"x": 0, "y": 0}, "scaleFactor": 1}
    current = value("window.currentMonitor") or {}
    check("values: the current monitor is the 1920 x 1080 screen",
          {k: current.get(k) for k in ("size", "position", "scaleFactor")}
          == {k: monitor[k] for k in ("size", "position", "scaleFactor")}, current)
    check("values: one monitor is available", len(value("window.availableMonitors") or []) == 1,
          values.get("window.availableMonitors"))
    check("values: window.title with the label main",
          values.get("titleOfMain") == {"ok": True, "value": "Tolvex"}, values.get("titleOfMain"))
    check("values: window.title of an unknown label is refused as not found",
          values.get("titleOfNone") == {"ok": False, "error": "window nope not found"},
          values.get("titleOfNone"))
    check("values: path.join normalises", value("join") == "/a/c/d.txt", values.get("join"))
    check("values: path.extname", value("extname") == ".gz", values.get("extname"))
    home = os.path.dirname(desktop.downloads)
    check("values: path.resolveDirectory home", value("home") == home, values.get("home"))
    check("values: path.resolveDirectory download by number, with a path",
          value("download") == os.path.join(desktop.downloads, "x.txt"), values.get("download"))
    check("values: event.emit and emitTo reach the page's listener, emitTo elsewhere does not",
          values.get("heard") == [{"n": 1}, {"n": 2}], values.get("heard"))
    check("values: event.unlisten answers null",
          values.get("unlisten") == {"ok": True, "value": None}, values.get("unlisten"))
    check("values: image.fromRgba gives a resource id",
          isinstance(value("fromRgba"), int), values.get("fromRgba"))
    check("values: image.rgba gives the pixels back",
          value("rgbaOut") == [1, 2, 3, 4, 5, 6, 7, 8], values.get("rgbaOut"))
    check("values: image.size of the pixels", value("rgbaSize") == {"width": 1, "height": 2},
          values.get("rgbaSize"))
    check("values: image.fromPath decodes a PNG file",
          value("pngSize") == {"width": 2, "height": 3}, values.get("pngSize"))
    flat = [v for row in PNG_PIXELS for px in row for v in px]
    check("values: the decoded PNG's pixels are exact", value("pngRgba") == flat,
          values.get("pngRgba"))
    check("values: image.fromBytes decodes the same PNG",
          value("pngBytesSize") == {"width": 2, "height": 3}, values.get("pngBytesSize"))
    for name in ("notAnImage", "missingFile"):
        outcome = values.get(name, {})
        check(f"values: image {name} is a string rejection",
              outcome.get("ok") is False and not outcome["error"].startswith("non-string"),
              outcome)
    check("values: resources.close releases the image",
          values.get("close") == {"ok": True, "value": None}, values.get("close"))
    check("values: a released image is gone",
          values.get("afterClose") == {
              "ok": False, "error": "Invalid argument rid for command image.size: no such image"},
          values.get("afterClose"))
    opened = values.get("open", {})
    for url in plan["openable"]:
        check(f"opener.openUrl opens {url}", opened.get(url) == {"ok": True, "value": None},
              opened.get(url))
        check(f"opener.openUrl handed {url} to the system", desktop.recorded_one(url))
    for url in plan["unopenable"]:
        check(f"opener.openUrl refuses {url}",
              opened.get(url) == {"ok": False, "error": f"Not allowed to open url {url}"},
              opened.get(url))
    time.sleep(0.5)
    check("nothing refused by the opener reached the system",
          not [a for a in desktop.recorded() if any(x.startswith(("file:", "ftp:", "data:"))
                                                    for x in a)], desktop.recorded())
    for name in ("devtoolsOn", "devtoolsOff"):
        check(f"values: webview.toggleDevtools ({name}) answers null",
              values.get(name) == {"ok": True, "value": None}, values.get(name))


def check_local_values(values, plan, desktop):
    """What the sweep page of the shell's local content also checked."""
    for name, expected in [("app.getName", "Tolvex"), ("app.getVersion", "1.0.1"),
                           ("app.getIdentifier", "com.tolvex.app")]:
        check(f"local content: {name} answers {expected!r}",
              values.get(name) == {"ok": True, "value": expected}, values.get(name))
    opened = values.get("open", {})
    for url in plan["localOpenable"]:
        check(f"local content: opener.openUrl opens {url}",
              opened.get(url) == {"ok": True, "value": None}, opened.get(url))
        check(f"local content: opener.openUrl handed {url} to the system",
              desktop.recorded_one(url))
    for url in plan["unopenable"]:
        check(f"local content: opener.openUrl refuses {url}",
              opened.get(url) == {"ok": False, "error": f"Not allowed to open url {url}"},
              opened.get(url))
    check("local content: the local page is served as text/html",
          values.get("contentType") == "text/html", values.get("contentType"))
    with open(START_PAGE, encoding="utf-8", newline="") as f:
        start = f.read()
    for name, address in [("root", "app://localhost/"), ("slash", "/"),
                          ("index", "/index.html")]:
        got = values.get(name) or {}
        check(f"local content: {address} serves the start page's exact bytes",
              got.get("status") == 200 and got.get("text") == start,
              {k: (v if k != "text" else (len(v), v[:80])) for k, v in got.items()})
        framed = values.get(name + "Framed") or {}
        check(f"local content: {address} is the start page as text/html in a frame",
              framed.get("contentType") == "text/html" and framed.get("title") == "Tolvex",
              framed)
    missing = values.get("missing") or {}
    check("local content: an unknown path is not found", missing.get("status") == 404,
          missing)


def check_sweeps(app, plan, desktop):
    allowed, refused = plan["allowed"], plan["refused"]
    check("the catalogue grants 94 operations", len(allowed) == 94, len(allowed))
    for must in ("window.setTitle", "window.close", "opener.openPath"):
        check(f"{must} is in the refused part of the catalogue", must in refused)
    not_supported = set()
    for step, url in enumerate(plan["chain"]):
        report = app.wait_report(lambda b, s=step: b.get("kind") == "sweep"
                                 and b.get("step") == s, WAIT)
        check(f"sweep {step}: {url} reported", report is not None)
        if not report:
            continue
        results = report.get("results") or {}
        check(f"sweep {step}: the page has the API object", report.get("hasShell") == "object",
              report)
        production = step in GRANTED_STEPS
        for name in allowed:
            outcome = results.get(name, {})
            if production:
                ok = outcome.get("ok") is True or (
                    isinstance(outcome.get("error"), str)
                    and outcome["error"] != ACL_ERROR.format(name)
                    and not outcome["error"].startswith("no answer"))
                if outcome.get("error") == NOT_SUPPORTED.format(name):
                    not_supported.add(name)
            else:
                ok = outcome == {"ok": False, "error": ACL_ERROR.format(name)}
            if not ok:
                check(f"sweep {step}: {name} is {'allowed' if production else 'refused'}",
                      False, outcome)
        check(f"sweep {step}: every allowed operation "
              f"{'answers past the grant check' if production else 'is refused by the ACL'}",
              all((results.get(n, {}).get("error") != ACL_ERROR.format(n)) == production
                  for n in allowed), url)
        wrong = [n for n in refused
                 if results.get(n) != {"ok": False, "error": ACL_ERROR.format(n)}]
        check(f"sweep {step}: every operation outside the grants is refused by the ACL",
              not wrong, [(n, results.get(n)) for n in wrong[:5]])
        check(f"sweep {step}: desktop_get_info answers",
              results.get("desktop_get_info") == {
                  "ok": True, "value": {"platform": "windows", "version": "1.0.1"}},
              results.get("desktop_get_info"))
        check(f"sweep {step}: desktop_open_url answers (its own argument error)",
              str(results.get("desktop_open_url", {}).get("error", "")).startswith(
                  "Invalid argument url for command desktop_open_url"),
              results.get("desktop_open_url"))
        check(f"sweep {step}: desktop_check_updates answers",
              results.get("desktop_check_updates", {}).get("ok") is True,
              results.get("desktop_check_updates"))
        if step == 0:
            check_sweep_values(report.get("values") or {}, plan, desktop)
        if step == LOCAL_STEP:
            check("local content: the sweep ran at app://localhost/e2e.html",
                  str(report.get("href", "")).startswith(LOCAL_PAGE + "?"), report.get("href"))
            origins = {r["headers"].get("Origin") for r in app.requests_for("/report")
                       if r["port"] == app.port}
            check("local content: its report came from the origin app://localhost",
                  webapp.LOCAL_ORIGIN in origins, origins)
            check_local_values(report.get("values") or {}, plan, desktop)
    expected = {n for n in allowed if n.startswith(("menu.", "tray."))}
    check("only menus and tray answer not-supported", not_supported == expected,
          sorted(not_supported ^ expected))


PARTS = ("window", "links", "downloads", "sweep")


def first_run(program, app, desktop, display, plan, parts=PARTS):
    window = settled_window(display)
    check("the main window opens", window is not None)
    if window is None:
        return None
    if "window" in parts:
        window = check_window(display, window)
    loaded = app.wait_report(lambda b: b.get("kind") == "loaded" and b.get("stage") == "first",
                             WAIT)
    check("the production origin loads", loaded is not None, program.output())
    if loaded is None:
        return window
    if "window" in parts:
        check_first_page(app, desktop, display, window, loaded)
    if "links" in parts:
        check_links(app, desktop)
    if "downloads" in parts:
        check_downloads(program, app, desktop)
    if "links" in parts:
        check_other_origin(app, desktop)
    if "sweep" in parts:
        check_sweeps(app, plan, desktop)
    return window


def check_window(display, window):
    """The window's geometry; gives the window as it settled."""
    # Placement can land a moment after the size; give it the same chance to settle.
    placed = wait_until(lambda: (w := find_window(display)) and w["position"] == (320, 130) and w, 5)
    window = placed or window
    check("the window opens at 1280 x 820", window["size"] == (1280, 820), window)
    check("the window is centred on the screen", window["position"] == (320, 130), window)
    hints = xprop(display, window["id"], "WM_NORMAL_HINTS")
    check("the window's minimum size is 380 x 600",
          "program specified minimum size: 380 by 600" in hints, hints)
    return window


def check_first_page(app, desktop, display, window, loaded):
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


def check_links(app, desktop):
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


def check_downloads(program, app, desktop):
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


def check_other_origin(app, desktop):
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


def e2e_arguments(tools, packages="scripts/packages-e2e.txt", parts=None):
    """The command line of every end-to-end script, with --tolvex made absolute; None, after a
    FAIL line, when one of `tools` is missing. With `parts`, --part picks some of them (repeated;
    all when not given)."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--tolvex", required=True)
    parser.add_argument("--port", type=int, required=True, help="the production origin's port")
    parser.add_argument("--root", required=True, help="folder of the test root the build trusts")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    if parts:
        parser.add_argument("--part", action="append", choices=parts, dest="parts",
                            help="a part of the checks to run (repeat for several; default all)")
    args = parser.parse_args()
    if parts and not args.parts:
        args.parts = list(parts)
    args.tolvex = os.path.abspath(args.tolvex)
    for tool in tools:
        if shutil.which(tool) is None:
            print(f"FAIL missing tool {tool} (see {packages})")
            return None
    return args


def remove_folder(root, keep):
    if keep:
        print("kept", root)
    else:
        shutil.rmtree(root, ignore_errors=True)


def summary(what):
    """The last line of a script, and its exit status."""
    print(f"{len(FAILURES)} failed" if FAILURES else f"all {what} checks passed")
    return 1 if FAILURES else 0


def main():
    args = e2e_arguments(("Xvfb", "xwininfo", "xprop", "openssl"), parts=PARTS)
    if args is None:
        return 1
    parts = set(args.parts)

    root = tempfile.mkdtemp(prefix="tolvex-e2e-")
    xvfb = None
    app = None
    try:
        desktop = Desktop(root)
        cert, key = webapp.issue_server_certificate(args.root, os.path.join(root, "server"))
        app = webapp.WebApp(os.path.join(HERE, "pages"), cert, key, args.port, 0)
        xvfb = Xvfb()

        plan = sweep_plan(app, root)
        app.control = dict(plan, mode="first", other=app.other_origin,
                           parts=[p for p in PARTS if p in parts])
        program = Program(args.tolvex, desktop, xvfb.display, [], os.path.join(root, "run1.log"))
        if "window" in parts:
            check("a test build says on standard error that it trusts a test root",
                  wait_until(lambda: "[tolvex]" in program.output()
                             and "prueba" in program.output(), 10), program.output())
        window = first_run(program, app, desktop, xvfb.display, plan, parts)
        if window:
            close_window(xvfb.display, window["id"])
        status = program.end(30)
        check("closing the window ends the process with status 0", status == 0,
              f"status {status}; {program.output()}")
        if "window" in parts:
            second_run(args, app, desktop, xvfb.display, root)
    finally:
        if app:
            app.stop()
        if xvfb:
            xvfb.stop()
        remove_folder(root, args.keep)
    return summary("e2e " + ", ".join(p for p in PARTS if p in parts))


def second_run(args, app, desktop, display, root):
    """The second start: arguments that GTK or GLib would act on must change nothing."""
    app.control = {"mode": "restart", "other": app.other_origin}
    program = Program(args.tolvex, desktop, display,
                      ["--help", "--display=:4242", "--version", "https://example.invalid/"],
                      os.path.join(root, "run2.log"))
    window = settled_window(display)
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
        close_window(display, window["id"])
    status = program.end(30)
    check("the second run also ends with status 0", status == 0,
          f"status {status}; {program.output()}")


if __name__ == "__main__":
    sys.exit(main())
