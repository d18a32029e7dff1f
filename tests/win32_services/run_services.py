"""The Win32 backend's platform services under wine.

  opener     what the system opener receives, exactly, through wine's browser hand-over (pointed at
             a recorder script), and the text of a failed open
  downloads  the Downloads known folder, which wine maps into the (temporary) HOME
  stderr     a GUI-subsystem program's diagnostic line on a redirected standard error stream
  window     the program's main window (against the fake engine): its inner size, its place on
             the primary monitor and the smallest size a user can drag it to

Each case runs in a wine prefix and HOME of its own under its own Xvfb.
"""

import argparse
import os
import re
import stat
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "win32"))
import wine_harness as wh  # noqa: E402

# Addresses go to the browser (or the mail program) unchanged: query, fragment, escapes and all.
OPENED_AS_IS = [
    ("https://example.org/a/b?x=1&y=%20z#part", "query, escapes and fragment"),
    ("https://example.org/caf%C3%A9/d%C3%ADa", "percent-escaped UTF-8 in the path"),
    ("http://127.0.0.1:8080/descarga?disposition=attachment", "plain http with a port"),
    ("mailto:alguien@example.org?subject=Hola%20mundo", "a mail address goes to the mailer"),
]

# (target, expected Win32 error code or None for any, why)
REFUSED = [
    ("C:\\no-such-folder\\no-such-file.txt", (2, 3), "a file that does not exist"),
    ("notepad", (2,), "a bare name is a path in the current folder, never a program on the path"),
    ("", (2,), "nothing to open"),
]

OS_ERROR = re.compile(r"^error (?P<message>\S.*\S|\S) \(os error (?P<code>[0-9]+)\)$")


def probe(prefix, args, exe):
    result = prefix.wine([exe] + args, timeout=120, check=False)
    if result.returncode != 0:
        raise wh.Failure("%s %s exited with %d: %s" % (exe, args, result.returncode,
                                                       result.stdout + result.stderr))
    lines = result.stdout.splitlines()
    return lines[0] if lines else ""


def make_recorder(prefix):
    """A Unix script that wine's browser hand-over runs; it writes each argument on a line."""
    record = os.path.join(prefix.root, "opened.txt")
    script = os.path.join(prefix.root, "recorder.sh")
    with open(script, "w") as f:
        f.write("#!/bin/sh\nfor a in \"$@\"; do printf '%%s\\n' \"$a\"; done >> '%s'\n" % record)
    os.chmod(script, os.stat(script).st_mode | stat.S_IXUSR)
    prefix.import_registry(wh.browser_registration(script))
    return record


def case_opener(prefix, checks, exe):
    record = make_recorder(prefix)
    for target, why in OPENED_AS_IS:
        if os.path.exists(record):
            os.remove(record)
        outcome = probe(prefix, ["open", target], exe)
        if not checks.expect(outcome == "ok", "%s: open answered %r" % (why, outcome)):
            continue
        received = wh.wait_for(lambda: wh.read_text(record), 30)
        checks.expect(received.splitlines() == [target],
                      "%s: the opener received %r, expected exactly %r" % (why, received, target))

    if os.path.exists(record):
        os.remove(record)
    for target, codes, why in REFUSED:
        outcome = probe(prefix, ["open", target], exe)
        match = OS_ERROR.match(outcome)
        if not checks.expect(match is not None,
                             "%s: %r is not '<message> (os error N)'" % (why, outcome)):
            continue
        code = int(match.group("code"))
        checks.expect(code in codes, "%s: os error %d, expected one of %s" % (why, code, codes))
        reference = probe(prefix, ["message", str(code)], exe)
        checks.expect(match.group("message") == reference,
                      "%s: message %r is not the system's %r" % (why, match.group("message"),
                                                                 reference))
    # A refused open reaches no browser.
    checks.expect(wh.read_text(record) == "",
                  "a refused open reached the browser: %r" % wh.read_text(record))


def case_downloads(prefix, checks, exe):
    folder = probe(prefix, ["downloads"], exe)
    checks.expect(re.match(r"^[A-Za-z]:\\.*\\Downloads$", folder) is not None,
                  "the Downloads folder is %r" % folder)
    # wine links the folder to the user's download folder on the Unix side, inside HOME.
    unix = prefix.wine(["winepath", "-u", folder]).stdout.strip()
    real = os.path.realpath(unix)
    home = os.path.realpath(prefix.home)
    checks.expect(real == home or real.startswith(home + os.sep),
                  "the Downloads folder %r is %r, outside HOME %r" % (folder, real, home))
    first = probe(prefix, ["save-download", "informe final.pdf"], exe)
    checks.expect(first == folder + "\\informe final.pdf", "first save went to %r" % first)
    checks.expect(os.path.isfile(os.path.join(real, "informe final.pdf")),
                  "the file is not in %r: %s" % (real, sorted(os.listdir(real))))
    # A taken name gets the next free "(n)" before the extension.
    second = probe(prefix, ["save-download", "informe final.pdf"], exe)
    checks.expect(second == folder + "\\informe final (1).pdf", "second save went to %r" % second)
    checks.expect(os.path.isfile(os.path.join(real, "informe final (1).pdf")),
                  "the second file is not in %r" % real)
    # A name outside ASCII keeps its characters on the way to the disk and back.
    name = "caf\u00e9 \u65e5\u672c.pdf"
    third = probe(prefix, ["save-download", name], exe)
    checks.expect(third == folder + "\\" + name, "a non-ASCII name was saved as %r" % third)
    checks.expect(os.path.isfile(os.path.join(real, name)),
                  "the non-ASCII file is not in %r: %s" % (real, sorted(os.listdir(real))))
    again = probe(prefix, ["save-download", name], exe)
    checks.expect(again == folder + "\\caf\u00e9 \u65e5\u672c (1).pdf",
                  "a taken non-ASCII name gave %r" % again)
    # Names Windows would read as a device, or alias by dropping trailing dots and spaces, are
    # made safe before anything is created.
    for given, saved in (("CON.txt", "_CON.txt"), ("nul", "_nul"),
                         ("informe.pdf. . ", "informe.pdf"), ("a<b>c:d|e?.txt", "a_b_c_d_e_.txt")):
        path = probe(prefix, ["save-download", given], exe)
        checks.expect(path == folder + "\\" + saved, "%r was saved as %r" % (given, path))


def case_stderr(prefix, checks, gui_exe):
    expected = "[tolvex] l\u00ednea de prueba\n".encode("utf-8")
    path = os.path.join(prefix.root, "stderr.txt")
    with open(path, "wb") as err:
        status = subprocess.run(["wine", gui_exe], env=prefix.env, stdout=subprocess.DEVNULL,
                                stderr=err, stdin=subprocess.DEVNULL, timeout=120).returncode
    checks.expect(status == 0, "the GUI program exited with %d" % status)
    with open(path, "rb") as f:
        written = f.read()
    checks.expect(written == expected, "standard error held %r, expected %r" % (written, expected))

    # With no standard error at all the line is dropped, and the program goes on unharmed.
    status = subprocess.run(["wine", gui_exe], env=prefix.env, stdout=subprocess.DEVNULL,
                            stdin=subprocess.DEVNULL, timeout=120,
                            preexec_fn=lambda: os.close(2)).returncode
    checks.expect(status == 0, "without standard error the GUI program exited with %d" % status)


WINDOW = re.compile(r"^client (?P<cw>-?\d+) (?P<ch>-?\d+) frame (?P<fl>-?\d+) (?P<ft>-?\d+) "
                    r"(?P<fr>-?\d+) (?P<fb>-?\d+) work (?P<wl>-?\d+) (?P<wt>-?\d+) "
                    r"(?P<wr>-?\d+) (?P<wb>-?\d+)$")


def window_state(prefix, exe, args):
    result = prefix.wine([exe] + args, timeout=120, check=False)
    match = WINDOW.match(result.stdout.strip()) if result.returncode == 0 else None
    return {k: int(v) for k, v in match.groupdict().items()} if match else None


def case_window(prefix, checks, exe, program, fake):
    import shutil
    runtime = os.path.join(prefix.root, "runtime")
    os.makedirs(os.path.join(runtime, "EBWebView", "x64"))
    shutil.copy(fake, os.path.join(runtime, "EBWebView", "x64"))
    prefix.import_registry(wh.runtime_registration(runtime))
    env = dict(prefix.env, TOLVEX_FAKE_WEBVIEW2_LOG=wh.windows_path(os.path.join(prefix.root,
                                                                                  "fake.log")))
    err = open(os.path.join(prefix.root, "stderr.txt"), "w")
    prefix.start([program], stdout=subprocess.DEVNULL, stderr=err, env=env)
    opened = wh.wait_for(lambda: window_state(prefix, exe, ["window", "Tolvex"]), 60, interval=1)
    if not checks.expect(opened is not None, "the main window opens"):
        return
    # Xvfb's screen is at 96 DPI: logical pixels are physical ones.
    checks.expect((opened["cw"], opened["ch"]) == (1280, 820),
                  "the inner size is 1280 x 820: %r" % opened)
    frame_w, frame_h = opened["fr"] - opened["fl"], opened["fb"] - opened["ft"]
    work_w, work_h = opened["wr"] - opened["wl"], opened["wb"] - opened["wt"]
    # Centred; a window larger than the screen keeps its top-left corner on it.
    expected_left = max(opened["wl"], opened["wl"] + (work_w - frame_w) // 2)
    expected_top = max(opened["wt"], opened["wt"] + (work_h - frame_h) // 2)
    checks.expect(abs(opened["fl"] - expected_left) <= 1 and abs(opened["ft"] - expected_top) <= 1,
                  "the window is centred on the primary monitor's work area: %r" % opened)

    shrunk = window_state(prefix, exe, ["resize", "Tolvex", "100", "100"])
    checks.expect(shrunk is not None and (shrunk["cw"], shrunk["ch"]) == (380, 600),
                  "dragged smaller, the inner size stops at 380 x 600: %r" % shrunk)
    grown = window_state(prefix, exe, ["resize", "Tolvex", "1000", "900"])
    checks.expect(grown is not None and grown["cw"] > 380 and grown["ch"] > 600,
                  "above the minimum the window takes the size asked for: %r" % grown)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=["opener", "downloads", "stderr", "window"])
    parser.add_argument("--probe", required=True)
    parser.add_argument("--gui-probe", required=True)
    parser.add_argument("--exe", help="the program, for the window case")
    parser.add_argument("--fake", help="the fake engine's client library, for the window case")
    args = parser.parse_args()
    args.probe = os.path.abspath(args.probe)
    args.gui_probe = os.path.abspath(args.gui_probe)
    wh.ensure_xvfb()
    checks = wh.Checks()
    prefix = wh.WinePrefix()
    # wine reads arguments and writes Unix file names in the locale's encoding: UTF-8 here.
    prefix.env["LC_ALL"] = "C.UTF-8"
    try:
        if args.case == "opener":
            case_opener(prefix, checks, args.probe)
        elif args.case == "downloads":
            case_downloads(prefix, checks, args.probe)
        elif args.case == "stderr":
            case_stderr(prefix, checks, args.gui_probe)
        else:
            case_window(prefix, checks, args.probe, os.path.abspath(args.exe),
                        os.path.abspath(args.fake))
    except wh.Failure as failure:
        checks.expect(False, str(failure))
    finally:
        prefix.close()
    checks.finish()


if __name__ == "__main__":
    main()
