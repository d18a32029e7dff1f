#!/usr/bin/python3
"""A hostile page against the real `tolvex` under Xvfb: calls the command channel cannot take,
and frames of another origin that try to reach the system opener on their own.

Built and run as run_e2e.py is (same build, same arguments). The top page (tests/e2e/hostile,
served as the production origin) sends a 200,000-deep call and a 64 MiB string straight to the
channel's transport and through the page API, images the image operations must refuse, then
frames of the second origin that hand over mail, phone and download addresses by script (all
refused), the top page's own scripted hand-overs (kept), and frames the user really clicks
(xdotool), whose hand-overs still go through.

Standard library only; prints one line per check and exits non-zero when any check fails.
"""

import os
import struct
import subprocess
import sys
import tempfile
import time
import zlib

import run_e2e
from run_e2e import check, wait_until, webapp

HERE = os.path.dirname(os.path.abspath(__file__))
WAIT = run_e2e.WAIT
TOO_LARGE = "command call too large: more than 67108864 bytes"
TOO_DEEP = "command call nested too deeply: more than 128 levels"
IMAGE_TOO_LARGE = "the image is too large: more than 16777216 bytes of pixels"
IMAGE_FORMAT = "the image format is not supported: PNG, JPEG, GIF, BMP, ICO and WebP are read"
INFO = {"platform": "windows", "version": "1.0.1"}

SCRIPTED = ["script-mailto", "script-tel", "script-download-link", "script-installer",
            "script-attachment", "script-top-download"]
CLICKS = ["click-mailto", "click-download-link", "click-installer"]


def huge_png():
    """A PNG whose header claims 30000 x 30000 pixels (3.6 GB decoded) in a few bytes."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", 30000, 30000, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(b"\x00" * 1024)) + chunk(b"IEND", b""))


def bmp_2x2():
    """A 24-bit BMP of 2 x 2 pixels: top row red, green; bottom row blue, white."""
    rows = [bytes([255, 0, 0, 255, 255, 255]) + b"\0\0",  # bottom row first, BGR, padded to 4
            bytes([0, 0, 255, 0, 255, 0]) + b"\0\0"]
    pixels = b"".join(rows)
    info = struct.pack("<IiiHHIIiiII", 40, 2, 2, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 14 + len(info) + len(pixels), 0, 0, 14 + len(info)) + info \
        + pixels


# The smallest GIF: one red pixel.
GIF_1X1 = (b"GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\x00!\xf9\x04\x00\x00\x00"
           b"\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;")


def files(root):
    """Image files the page asks the program to read."""
    made = {"hugePngPath": os.path.join(root, "huge.png"),
            "xpmPath": os.path.join(root, "picture.png"),
            "svgPath": os.path.join(root, "drawing.png")}
    with open(made["hugePngPath"], "wb") as f:
        f.write(huge_png())
    with open(made["xpmPath"], "w") as f:  # an XPM under a PNG name
        f.write('/* XPM */\nstatic char *x[] = {\n"1 1 1 1",\n"a c #ff0000",\n"a"\n};\n')
    with open(made["svgPath"], "w") as f:
        f.write('<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"/>\n')
    return made


def click_at(display, x, y):
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "sleep", "0.3", "click", "1"],
                   env=dict(os.environ, DISPLAY=display), check=False)


def check_channel(results, desktop, alive):
    check("a page script has no handle on the channel's message handler",
          results.get("pageHandler") == "undefined" and "pagePost" not in results, results)
    for name, what in (("deepRaw", "a 200,000-deep call straight to the channel"),
                       ("deepRawOpener", "a 200,000-deep opener call straight to the channel")):
        outcome = results.get(name)
        check(f"{what} is answered with the depth error, once",
              outcome == {"reply": {"ok": False, "value": TOO_DEEP}, "count": 1}, outcome)
    outcome = results.get("hugeRaw")
    check("a 64 MiB string straight to the channel is answered with the size error, once",
          outcome == {"reply": {"ok": False, "value": TOO_LARGE}, "count": 1}, outcome)
    check("a 64 MiB string argument through the page API is refused by size",
          results.get("hugeInvoke") == {"ok": False, "error": TOO_LARGE}, results.get("hugeInvoke"))
    check("a 64 MiB opener call through the page API is refused by size",
          results.get("hugeOpener") == {"ok": False, "error": TOO_LARGE},
          results.get("hugeOpener"))
    check("arguments 1,000 levels deep through the page API are refused by depth",
          results.get("deepInvoke") == {"ok": False, "error": TOO_DEEP}, results.get("deepInvoke"))
    deeper = results.get("deeperInvoke", {})
    check("arguments 200,000 levels deep through the page API are refused (by the page's own "
          "serializer or by depth)",
          deeper.get("ok") is False and isinstance(deeper.get("error"), str), deeper)
    check("a normal call still works after the hostile ones",
          results.get("after") == {"ok": True, "value": INFO}, results.get("after"))
    check("the program is still running", alive)
    time.sleep(1)
    check("no hostile call reached the opener",
          not [a for a in desktop.recorded() if any("opened-by-" in x for x in a)],
          desktop.recorded())


def check_images(results):
    for name, expected, what in (
            ("svgBytes", IMAGE_FORMAT, "SVG bytes are not decoded"),
            ("hugePng", IMAGE_TOO_LARGE, "a PNG claiming 30000 x 30000 is refused before decoding"),
            ("hugePngPath", IMAGE_TOO_LARGE, "the same PNG as a file is refused too"),
            ("xpmPath", IMAGE_FORMAT, "an XPM file named .png is not decoded"),
            ("svgPath", IMAGE_FORMAT, "an SVG file named .png is not decoded")):
        check(f"image: {what}", results.get(name) == {"ok": False, "error": expected},
              results.get(name))
    check("image: an ordinary PNG still decodes",
          results.get("pngSize") == {"ok": True, "value": {"width": 2, "height": 3}},
          results.get("pngSize"))
    check("image: a BMP decodes to its pixels",
          results.get("bmpRgba") == {"ok": True, "value": [255, 0, 0, 255, 0, 255, 0, 255,
                                                           0, 0, 255, 255, 255, 255, 255, 255]},
          results.get("bmpRgba"))
    check("image: a GIF decodes to its pixel",
          results.get("gifRgba") == {"ok": True, "value": [255, 0, 0, 255]},
          results.get("gifRgba"))
    check("image: a normal call works after the refused images",
          results.get("afterImages") == {"ok": True, "value": INFO}, results.get("afterImages"))


def handed(desktop, word):
    """Recorded hand-overs (addresses or file paths) holding `word`."""
    return [a for a in desktop.recorded() if any(word in x for x in a)]


def landed(desktop, word):
    return [n for n in os.listdir(desktop.downloads) if word in n]


def run(program, app, desktop, display):
    window = run_e2e.settled_window(display)
    check("the main window opens", window is not None)
    if window is None:
        return None
    channel = app.wait_report(lambda b: b.get("kind") == "channel", WAIT * 3)
    check("the hostile page reported its calls", channel is not None, program.output())
    if channel:
        check_channel(channel["results"], desktop, program.process.poll() is None)
        check_images(channel["results"])

    scripted = app.wait_report(lambda b: b.get("kind") == "frames-scripted", WAIT * 2)
    check("the scripted frames ran", scripted is not None)
    if scripted:
        tried = scripted["scripted"]
        check("every scripted frame made its attempt",
              all(tried.get(c) == "tried" for c in SCRIPTED), tried)
        check("the top page's scripted mail address still reaches the mail program",
              desktop.recorded_one("mailto:top-script@tolvex.example?subject=Arriba"))
        check("the top page's scripted download still lands in the Downloads folder",
              wait_until(lambda: landed(desktop, "top-script-download")),
              os.listdir(desktop.downloads))
        check("the window stays on its page", scripted["hrefAfter"] == app.origin + "/", scripted)
        time.sleep(2)
        for which, word in (("script-mailto", "frame-script@"), ("script-tel", "+34600000009"),
                            ("script-download-link", "frame-script-link"),
                            ("script-installer", "frame-script-setup"),
                            ("script-attachment", "frame-script-attachment"),
                            ("script-top-download", "frame-script-top")):
            check(f"a frame of another origin reaches nothing by script: {which}",
                  not handed(desktop, word) and not landed(desktop, word),
                  (desktop.recorded(), os.listdir(desktop.downloads)))

    # The frame fills the web view's top-left 600 x 400; the window has no frame of its own.
    x, y = window["position"][0] + 300, window["position"][1] + 200
    for which, word in (("click-mailto", "mailto:frame-click@tolvex.example"),
                        ("click-download-link", "frame-click-link"),
                        ("click-installer", "frame-click-setup")):
        ready = app.wait_report(lambda b, w=which: b.get("kind") == "click-ready"
                                and b.get("which") == w, WAIT)
        if not ready or ready.get("state") != "ready":
            check(f"the frame for {which} is ready", False, ready)
            break
        # A click can land before the frame takes input on a loaded machine: click again until
        # the hand-over shows, a few times at most.
        for _ in range(4):
            click_at(display, x, y)
            if wait_until(lambda: handed(desktop, word) or landed(desktop, word), 8):
                break
        check(f"a real click in a frame of another origin still hands over: {which}",
              handed(desktop, word) or landed(desktop, word),
              (desktop.recorded(), os.listdir(desktop.downloads)))
        app.control = dict(app.control, clicked=which)
    done = app.wait_report(lambda b: b.get("kind") == "done", WAIT)
    check("the hostile page finished", done is not None)
    check("the program is alive at the end", program.process.poll() is None, program.output())
    return window


def main():
    args = run_e2e.e2e_arguments(("Xvfb", "xwininfo", "xdotool", "openssl"),
                                 "scripts/packages-e2e*.txt")
    if args is None:
        return 1

    root = tempfile.mkdtemp(prefix="hostile-channel-e2e-")
    xvfb = None
    app = None
    try:
        desktop = run_e2e.Desktop(root)
        cert, key = webapp.issue_server_certificate(args.root, os.path.join(root, "server"))
        app = webapp.WebApp(os.path.join(HERE, "hostile"), cert, key, args.port, 0)
        xvfb = run_e2e.Xvfb()
        png = run_e2e.write_png(os.path.join(root, "image.png"), 2, 3, run_e2e.PNG_PIXELS)
        app.control = dict(files(root), other=app.other_origin, png=list(png),
                           hugePng=list(huge_png()), bmp=list(bmp_2x2()), gif=list(GIF_1X1),
                           scriptedCases=SCRIPTED, clickCases=CLICKS)
        program = run_e2e.Program(args.tolvex, desktop, xvfb.display, [],
                                  os.path.join(root, "run.log"))
        window = run(program, app, desktop, xvfb.display)
        if window:
            run_e2e.close_window(xvfb.display, window["id"])
        status = program.end(30)
        check("closing the window ends the process with status 0", status == 0,
              f"status {status}; {program.output()}")
    finally:
        if app:
            app.stop()
        if xvfb:
            xvfb.stop()
        run_e2e.remove_folder(root, args.keep)
    return run_e2e.summary("hostile")


if __name__ == "__main__":
    sys.exit(main())
