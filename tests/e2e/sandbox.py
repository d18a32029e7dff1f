#!/usr/bin/python3
"""The web content runs in the engine's sandbox wherever the system allows it.

Two starts of the real `tolvex` under Xvfb, each with a temporary HOME: one as the machine is,
where the program tries the sandbox and either uses it (the web process then lives in a mount
namespace of its own, and nothing is said) or writes one line saying the web content runs
without it; one with the engine's own switch turned off, where the line must come and the web
process shares our namespace. Either way the page loads, calls the shell, keeps storage and a
cookie, and downloads a file; and no `/.flatpak-info` is left in the file system root.
"""

import os
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import webapp  # noqa: E402
from run_e2e import (WAIT, Desktop, Program, Xvfb, check, close_window, e2e_arguments,  # noqa: E402
                     remove_folder, settled_window, summary, wait_until)

LINE = "el contenido web se ejecuta sin el aislamiento del motor"
MARKER = "/.flatpak-info"


def parent_of(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except (OSError, IndexError, ValueError):
        return None


def web_processes(ancestor):
    """Pids of the engine's web processes started under `ancestor`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                command = f.read().split(b"\0")[0]
        except OSError:
            continue
        if not command.endswith(b"/WebKitWebProcess"):
            continue
        pid = int(entry)
        while pid and pid != ancestor:
            pid = parent_of(pid)
        if pid == ancestor:
            found.append(int(entry))
    return found


def mount_namespace(pid):
    try:
        return os.readlink(f"/proc/{pid}/ns/mnt")
    except OSError:
        return None


def one_start(tolvex, app, root, display, name, extra_env):
    desktop = Desktop(os.path.join(root, name))
    env_backup = dict(os.environ)
    os.environ.update(extra_env)
    try:
        program = Program(tolvex, desktop, display, [], os.path.join(root, name + ".log"))
    finally:
        os.environ.clear()
        os.environ.update(env_backup)
    with app.lock:
        app.reports.clear()
    report = app.wait_report(lambda b: b.get("kind") == "sandbox-page", WAIT)
    check(f"{name}: the page loads and calls the shell",
          report is not None and report.get("info", {}).get("platform") == "windows",
          f"{report}; {program.output()}")
    if report:
        check(f"{name}: storage and cookies work",
              report.get("storage") == "kept" and "tolvex_sandbox=kept" in report.get("cookie", ""),
              report)
    saved = os.path.join(desktop.downloads, "sandbox-check.txt")
    check(f"{name}: a download is saved in the Downloads folder",
          wait_until(lambda: os.path.isfile(saved) and os.path.getsize(saved) > 0), saved)
    processes = wait_until(lambda: web_processes(program.process.pid))
    namespaces = {mount_namespace(pid) for pid in processes or []}
    said = wait_until(lambda: LINE in program.output(), 2)
    window = settled_window(display)
    if window:
        close_window(display, window["id"])
    status = program.end(30)
    check(f"{name}: closing the window ends the program with status 0", status == 0,
          f"status {status}; {program.output()}")
    output = program.output()
    return {"processes": processes, "namespaces": namespaces, "said": bool(said),
            "lines": output.count(LINE), "output": output}


def main():
    args = e2e_arguments(("Xvfb", "xwininfo", "openssl"))
    if args is None:
        return 1
    tolvex = args.tolvex
    marker_before = os.path.lexists(MARKER)

    root = tempfile.mkdtemp(prefix="tolvex-sandbox-")
    app = xvfb = None
    try:
        cert, key = webapp.issue_server_certificate(args.root, os.path.join(root, "server"))
        app = webapp.WebApp(os.path.join(HERE, "sandbox_pages"), cert, key, args.port, 0)
        xvfb = Xvfb()
        ours = mount_namespace(os.getpid())

        usual = one_start(tolvex, app, root, xvfb.display, "as the machine is", {})
        check("as the machine is: the web process was seen", bool(usual["processes"]))
        if usual["said"]:
            print("note: the engine's sandbox cannot work here; the program said so")
            check("without the sandbox the line comes once", usual["lines"] == 1, usual["output"])
            check("without the sandbox the web process shares our mount namespace",
                  usual["namespaces"] == {ours}, usual["namespaces"])
        else:
            check("with the sandbox the web process has a mount namespace of its own",
                  usual["namespaces"] and ours not in usual["namespaces"],
                  f"{usual['namespaces']} vs {ours}")

        off = one_start(tolvex, app, root, xvfb.display, "engine switch off",
                        {"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS": "1"})
        check("engine switch off: one line says the web content runs without the sandbox",
              off["lines"] == 1, off["output"])
        check("engine switch off: the web process shares our mount namespace",
              bool(off["processes"]) and off["namespaces"] == {ours}, off["namespaces"])

        check("no /.flatpak-info is left in the file system root",
              os.path.lexists(MARKER) == marker_before)
    finally:
        if app:
            app.stop()
        if xvfb:
            xvfb.stop()
        remove_folder(root, args.keep)
    return summary("sandbox")


if __name__ == "__main__":
    sys.exit(main())
