#!/usr/bin/env python3
"""The real program under wine with no engine installed.

Expects the task dialog titled "Error" with the missing-runtime texts, dismisses it with a key
press through the X server, then expects the one diagnostic line on standard error while the
process keeps running without a window.
"""

import argparse
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_harness as wh  # noqa: E402

FIRST = "Could not find the WebView2 Runtime."
LAST = "You may have it installed on another user account, but it is not available for this one."
DIAGNOSTIC = "[tolvex] no se pudo crear la ventana principal: "


def dialog_texts(prefix, probe):
    result = prefix.wine([probe, "texts", "Error"], timeout=60, check=False)
    return result.stdout if result.returncode == 0 else ""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True, help="tolvex.exe")
    parser.add_argument("--probe", required=True, help="window_probe.exe")
    args = parser.parse_args()
    if shutil.which("xdotool") is None:
        print("xdotool is needed to press the dialog's key (scripts/packages-windows.txt)")
        sys.exit(1)
    wh.ensure_xvfb()

    checks = wh.Checks()
    expect = checks.expect
    prefix = wh.WinePrefix()
    try:
        program = os.path.join(prefix.root, "program")
        os.makedirs(program)
        exe = os.path.join(program, "tolvex.exe")
        shutil.copy(args.exe, exe)
        stderr_file = os.path.join(prefix.root, "stderr.txt")
        with open(stderr_file, "w") as err, open(os.path.join(prefix.root, "out.txt"), "w") as out:
            process = prefix.start([exe], out, err, prefix.env)

        texts = wh.wait_for(lambda: dialog_texts(prefix, args.probe), timeout=90, interval=1)
        if not expect(bool(texts), "the task dialog titled Error appears"):
            checks.finish("--- standard error ---\n" + wh.read_text(stderr_file))
        print(texts)
        expect(FIRST in texts, "the dialog says %r: %r" % (FIRST, texts))
        expect(LAST in texts, "the dialog says %r: %r" % (LAST, texts))
        # The controls' texts in order, each of their lines apart (the probe writes "\n").
        lines = [part.strip() for line in texts.splitlines()
                 for part in line.split("\t", 1)[-1].split("\\n") if part.strip()]
        first = lines.index(FIRST) if FIRST in lines else -1
        last = lines.index(LAST) if LAST in lines else -1
        middle = lines[first + 1:last] if 0 <= first < last else []
        expect(any("http" in line and "install" in line.lower() and "download" in line.lower()
                   for line in middle),
               "between them a line asks to install the runtime or download it, with a link: %r"
               % lines)
        expect(DIAGNOSTIC not in wh.read_text(stderr_file),
               "nothing is reported while the dialog is open")

        # A key press, as a user would: the dialog has the focus, Return takes its default button.
        window = subprocess.run(["xdotool", "search", "--sync", "--name", "^Error$"],
                                capture_output=True, text=True, timeout=30).stdout.split()
        expect(bool(window), "the dialog is an X window named Error")
        if window:
            subprocess.run(["xdotool", "windowactivate", "--sync", window[0]], timeout=30,
                           capture_output=True)
            time.sleep(0.5)
            subprocess.run(["xdotool", "key", "--clearmodifiers", "Return"], timeout=30)

        reported = wh.wait_for(lambda: DIAGNOSTIC in wh.read_text(stderr_file), timeout=30)
        stderr = wh.read_text(stderr_file)
        expect(reported, "after the dialog the diagnostic line is written: %r" % stderr)
        diagnostic = [line for line in stderr.splitlines() if line.startswith(DIAGNOSTIC)]
        expect(len(diagnostic) == 1 and len(diagnostic[0]) > len(DIAGNOSTIC),
               "exactly one diagnostic line, with a description: %r" % diagnostic)
        expect(not dialog_texts(prefix, args.probe), "the dialog is gone")
        # The process goes on without a window until it is ended from outside.
        time.sleep(2)
        expect(process.poll() is None, "the program keeps running after the failure")
        context = "--- standard error ---\n" + stderr
    finally:
        prefix.close()
    checks.finish(context)


if __name__ == "__main__":
    main()
