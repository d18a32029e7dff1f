#!/usr/bin/env python3
"""The engine's contracts, with the real program under wine against the fake engine.

Each case runs tolvex.exe once, in one prefix shared by the cases, with the fake engine set up to
behave as the engine may (a controller creation that fails, a script add that fails, an older
runtime) or with a scenario of a page that navigates, frames that post, devtools, downloads and
addresses with quoting tricks; then it checks the fake engine's log, the standard error stream
and what wine's browser hand-over received.

  page            a running window: scripts in place before the first load, a reply for a
                  document that navigated away, a frame that says a document started,
                  developer tools, addresses with quoting tricks to the system opener, a
                  cancelled mail navigation, revealing an item, downloads
  retry           a failed controller creation is retried once, and the window opens
  invalid-state   a controller creation that fails with ERROR_INVALID_STATE is not retried
  retry-fails     a retry that fails too fails the window
  script-add      a document-start script add that fails fails the window before any navigation
  too-old         a runtime without ICoreWebView2Settings2: the missing-runtime dialog, then the
                  failed window
  no-downloads    a runtime without ICoreWebView2_4: the window works, downloads go unwatched and
                  a diagnostic line says so
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_harness as wh  # noqa: E402

DIAGNOSTIC = "[tolvex] no se pudo crear la ventana principal: "
INVALID_STATE = "0x8007139F"  # HRESULT_FROM_WIN32(ERROR_INVALID_STATE)
TRANSIENT = "0x80004005"  # E_FAIL
# What a protocol handler's command line could split on, in an address the page gives.
TRICKY_URL = 'https://example.org/a b"c|d^e<f>`g{h}'
TRICKY_URL_SENT = "https://example.org/a%20b%22c%7Cd%5Ee%3Cf%3E%60g%7Bh%7D"
TRICKY_MAIL = 'mailto:ana@example.org?subject=a b"c|d^e'
TRICKY_MAIL_SENT = "mailto:ana@example.org?subject=a%20b%22c%7Cd%5Ee"
OLD_DOCUMENT_URL = "https://example.org/for-the-old-document"
# An item to reveal, in a folder of its own on drive C:, and a path that must be refused.
REVEAL_FOLDER = "tolvex reveal"
REVEAL_ITEM = "informe final.txt"


def call(call_id, command, args=None):
    return json.dumps({"id": call_id, "command": command, "args": args or {}},
                      separators=(",", ":"))


def page_scenario(origin, downloads):
    steps = [
        # A call answered only once the system has taken the address, and, in the same turn of
        # the loop, the page navigates away: the answer is for a document that is gone.
        "message!\t{navigated}\t" + call("old:11", "desktop_open_url", {"url": OLD_DOCUMENT_URL}),
        "navigate\t%s/second.html" % origin,
        "wait\t800",
        # A frame of another origin says a document has started; the top document's listener
        # stays, and the event reaches it.
        "message\t{navigated}\t" + call("12", "event.listen", {"event": "ping", "handler": 7}),
        "message\thttps://frame.example/ad.html\tshell:document-started",
        "message\thttps://frame.example/ad.html\t" + call("13", "app.getVersion"),
        "message\t{navigated}\t" + call("14", "event.emit", {"event": "ping", "payload": 1}),
        "message\t{navigated}\t" + call("15", "webview.toggleDevtools"),
        "message\t{navigated}\t" + call("16", "desktop_open_url", {"url": TRICKY_URL}),
        "message\t{navigated}\t" + call("17", "opener.revealItemInDir",
                                          {"path": "C:\\%s\\%s" % (REVEAL_FOLDER, REVEAL_ITEM)}),
        "message\t{navigated}\t" + call("18", "opener.revealItemInDir",
                                          {"path": "C:\\%s\\..\\%s" % (REVEAL_FOLDER,
                                                                           REVEAL_FOLDER)}),
        "wait\t800",
        "navigate\t" + TRICKY_MAIL,
        "wait\t800",
        "download\t%s/files/report.tvxdata\t%s\\report.tvxdata\tcompleted" % (origin, downloads),
        "download\t%s/releases/Setup.EXE\t%s\\Setup.EXE\tcompleted" % (origin, downloads),
        "wait\t1500",
    ]
    return "\n".join(steps) + "\n"


def log_lines(text, prefix):
    return [line[len(prefix):] for line in text.splitlines() if line.startswith(prefix)]


def replies(log):
    out = {}
    events = []
    for line in log_lines(log, "PostWebMessageAsJson "):
        try:
            message = json.loads(line)
        except ValueError:
            continue
        if isinstance(message, dict) and "event" in message:
            events.append(message)
        elif isinstance(message, dict) and "id" in message:
            out.setdefault(str(message["id"]), []).append(
                {key: value for key, value in message.items() if key != "id"})
    return out, events


def engine_rules_kept(checks, name, log):
    for bad in ("unexpected ", "wrong-thread ", "error "):
        found = [line for line in log.splitlines() if line.startswith(bad)]
        checks.expect(not found, "%s: the engine's rules are kept: %r" % (name, found))
    checks.expect("environment queried for its interface" in log,
                  "%s: the environment handed over is queried for its interface" % name)


class Run:
    """One run of the program in the shared prefix."""

    def __init__(self, prefix, exe, name, extra_env, scenario=None):
        self.prefix = prefix
        self.dir = os.path.join(prefix.root, name)
        os.makedirs(self.dir)
        self.log_file = os.path.join(self.dir, "fake.log")
        self.stderr_file = os.path.join(self.dir, "stderr.txt")
        env = dict(prefix.env, TOLVEX_FAKE_WEBVIEW2_LOG=wh.windows_path(self.log_file))
        if scenario is not None:
            scenario_file = os.path.join(self.dir, "scenario.txt")
            with open(scenario_file, "w", encoding="utf-8") as f:
                f.write(scenario)
            env["TOLVEX_FAKE_WEBVIEW2_SCENARIO"] = wh.windows_path(scenario_file)
        env.update(extra_env)
        with open(self.stderr_file, "w") as err, \
                open(os.path.join(self.dir, "stdout.txt"), "w") as out:
            self.process = prefix.start([exe], out, err, env)

    def log(self):
        return wh.read_text(self.log_file)

    def stderr(self):
        return wh.read_text(self.stderr_file)

    def context(self):
        return "--- fake engine log ---\n%s--- standard error ---\n%s" % (self.log(),
                                                                          self.stderr())

    def end(self, probe):
        """Closes the main window; a program left without one (it keeps running) is ended."""
        if self.process.poll() is not None:
            return
        closed = self.prefix.wine([probe, "close", "Tolvex"], timeout=60, check=False)
        try:
            self.process.wait(timeout=30 if closed.returncode == 0 else 1)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(timeout=30)


def case_page(prefix, args, checks, downloads, opened_file):
    folder = os.path.join(prefix.prefix, "drive_c", REVEAL_FOLDER)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, REVEAL_ITEM), "w") as f:
        f.write("informe\n")
    run = Run(prefix, args.exe_path, "page", {}, page_scenario(args.origin, downloads))
    done = wh.wait_for(lambda: "scenario done" in run.log(), timeout=150)
    checks.expect(done, "page: the scenario runs to its end")
    wh.wait_for(lambda: TRICKY_MAIL_SENT in wh.read_text(opened_file), 15)
    log = run.log()
    opened = wh.read_text(opened_file).splitlines()
    expect = checks.expect
    engine_rules_kept(checks, "page", log)

    order = [line.split(" ", 1)[0] for line in log.splitlines()]
    adds = [i for i, kind in enumerate(order) if kind == "AddScriptToExecuteOnDocumentCreated"]
    completed_adds = [i for i, line in enumerate(log.splitlines())
                      if line.startswith("ScriptAddCompleted ")]
    first_navigate = order.index("Navigate") if "Navigate" in order else -1
    expect(bool(adds) and len(completed_adds) == len(adds) and first_navigate > max(completed_adds),
           "page: the first navigation comes after every document-start script add completed")

    answers, events = replies(log)
    # The call of the document that navigated away still reached the system, but its answer is
    # not posted to the document that followed.
    expect(OLD_DOCUMENT_URL in opened, "page: the old document's address was opened: %r" % opened)
    expect("old:11" not in answers,
           "page: no answer for the old document reaches its successor: %r" % answers.get("old:11"))
    # The frame's "document started" does not drop the top document's listener.
    expect(answers.get("12") == [{"ok": True, "value": 7}], "page: listen answered: %r"
           % answers.get("12"))
    expect({"event": "ping", "id": 7, "payload": 1} in events,
           "page: after a frame said a document started, the top document's listener still gets "
           "its event: %r" % events)
    expect(answers.get("13") == [{"ok": False,
                                  "value": "Command app.getVersion not allowed by ACL"}],
           "page: the frame's call is the frame origin's: %r" % answers.get("13"))
    # Developer tools.
    expect(answers.get("15") == [{"ok": True, "value": None}],
           "page: webview.toggleDevtools answers null: %r" % answers.get("15"))
    expect(order.count("OpenDevToolsWindow") == 1,
           "page: the engine's developer tools window is opened, once")
    # The opener: answered once, with its outcome, and the address percent-encoded.
    expect(answers.get("16") == [{"ok": True, "value": None}],
           "page: desktop_open_url answers once, null: %r" % answers.get("16"))
    expect(TRICKY_URL_SENT in opened,
           "page: the system got %r for %r: %r" % (TRICKY_URL_SENT, TRICKY_URL, opened))
    expect(TRICKY_MAIL_SENT in opened,
           "page: the mail program got %r for %r: %r" % (TRICKY_MAIL_SENT, TRICKY_MAIL, opened))
    expect(not any(('"' in line or " " in line or "|" in line or "^" in line)
                   for line in opened),
           "page: nothing the handler's command line splits on reached it: %r" % opened)
    # Revealing an item shows its folder; a path with a ".." component is refused before.
    expect(answers.get("17") == [{"ok": True, "value": None}],
           "page: opener.revealItemInDir answers null: %r" % answers.get("17"))
    refused = answers.get("18") or [{}]
    expect(len(refused) == 1 and refused[0].get("ok") is False and
           "component" in str(refused[0].get("value")),
           "page: a path with a '..' component is not revealed: %r" % answers.get("18"))
    expect(not any(REVEAL_ITEM in line for line in opened),
           "page: the revealed item itself is never opened: %r" % opened)
    # The cancelled mail navigation completes unsuccessfully and is no page load.
    expect(re.search(r"NavigationCompleted mailto:.* id=\d+ success=0 status=14 ", log)
           is not None, "page: the cancelled mail navigation completes with OPERATION_CANCELED")
    bridge = [line for line in log_lines(log, "ExecuteScript ") if line.endswith("after-completed")]
    expect(len(bridge) == 2,
           "page: the bridge is evaluated once per page load (two), not for the cancelled "
           "navigation: %r" % bridge)
    # Downloads keep the engine's own indicator, said so explicitly for each one that goes on.
    handled = log_lines(log, "put_Handled ")
    expect(handled == ["0"],
           "page: the download that goes ahead keeps the engine's indicator: %r" % handled)
    expect(OLD_DOCUMENT_URL in opened and opened.count(TRICKY_URL_SENT) == 1,
           "page: each open reached the system once: %r" % opened)
    run.end(args.probe)
    return run


def wait_window_or_failure(run):
    def settled():
        log = run.log()
        if DIAGNOSTIC in run.stderr():
            return "failed"
        if any(line.endswith(" after-completed") for line in log_lines(log, "ExecuteScript ")):
            return "loaded"
        return None
    return wh.wait_for(settled, timeout=90, interval=0.5)


def case_controller(prefix, args, checks, name, failures, expect_attempts, expect_open):
    run = Run(prefix, args.exe_path, name,
              {"TOLVEX_FAKE_WEBVIEW2_CONTROLLER_FAILURES": ",".join(failures)})
    outcome = wait_window_or_failure(run)
    time.sleep(1)
    log = run.log()
    engine_rules_kept(checks, name, log)
    attempts = log_lines(log, "CreateCoreWebView2Controller window=")
    checks.expect(len(attempts) == expect_attempts,
                  "%s: %d controller creation(s), got %d" % (name, expect_attempts, len(attempts)))
    diagnostic = [line for line in run.stderr().splitlines() if line.startswith(DIAGNOSTIC)]
    if expect_open:
        checks.expect(outcome == "loaded" and not diagnostic,
                      "%s: the window opens and loads its page: %r %r" % (name, outcome,
                                                                         diagnostic))
    else:
        checks.expect(outcome == "failed" and len(diagnostic) == 1 and
                      failures[expect_attempts - 1] in diagnostic[0],
                      "%s: the window fails with one diagnostic line naming %s: %r"
                      % (name, failures[expect_attempts - 1], diagnostic))
        checks.expect(not log_lines(log, "Navigate "), "%s: nothing is loaded" % name)
    run.end(args.probe)
    return run


def case_script_add(prefix, args, checks):
    run = Run(prefix, args.exe_path, "script-add", {"TOLVEX_FAKE_WEBVIEW2_FAIL_SCRIPT_ADD": "2"})
    outcome = wait_window_or_failure(run)
    time.sleep(1)
    log = run.log()
    diagnostic = [line for line in run.stderr().splitlines() if line.startswith(DIAGNOSTIC)]
    checks.expect(outcome == "failed" and len(diagnostic) == 1 and "0x80004005" in diagnostic[0],
                  "script-add: a failed script add fails the window with its HRESULT: %r"
                  % diagnostic)
    checks.expect(not log_lines(log, "Navigate "),
                  "script-add: no navigation after a failed add: %r" % log_lines(log, "Navigate "))
    checks.expect("Controller Close" in log, "script-add: the web view made is closed")
    run.end(args.probe)
    return run


def dialog_texts(prefix, probe):
    result = prefix.wine([probe, "texts", "Error"], timeout=60, check=False)
    return result.stdout if result.returncode == 0 else ""


def case_too_old(prefix, args, checks):
    run = Run(prefix, args.exe_path, "too-old", {"TOLVEX_FAKE_WEBVIEW2_RELEASE": "1.0.774.44"})
    texts = wh.wait_for(lambda: dialog_texts(prefix, args.probe), timeout=90, interval=1)
    checks.expect("Could not find the WebView2 Runtime." in texts,
                  "too-old: a runtime without ICoreWebView2Settings2 gets the missing-runtime "
                  "dialog: %r" % texts)
    checks.expect(DIAGNOSTIC not in run.stderr(), "too-old: nothing is reported while the dialog "
                  "is open")
    if texts:
        window = subprocess.run(["xdotool", "search", "--sync", "--name", "^Error$"],
                                capture_output=True, text=True, timeout=30).stdout.split()
        if window:
            subprocess.run(["xdotool", "windowactivate", "--sync", window[0]], timeout=30,
                           capture_output=True)
            time.sleep(0.5)
            subprocess.run(["xdotool", "key", "--clearmodifiers", "Return"], timeout=30)
    wh.wait_for(lambda: DIAGNOSTIC in run.stderr(), timeout=30)
    diagnostic = [line for line in run.stderr().splitlines() if line.startswith(DIAGNOSTIC)]
    checks.expect(len(diagnostic) == 1 and "ICoreWebView2Settings2" in diagnostic[0],
                  "too-old: then the window fails, naming what the runtime lacks: %r" % diagnostic)
    log = run.log()
    checks.expect(not log_lines(log, "Navigate "), "too-old: nothing is loaded")
    checks.expect(not log_lines(log, "put_UserAgent "), "too-old: no user agent is set")
    run.end(args.probe)
    return run


def case_no_downloads(prefix, args, checks):
    run = Run(prefix, args.exe_path, "no-downloads", {"TOLVEX_FAKE_WEBVIEW2_RELEASE": "1.0.864.35"})
    outcome = wait_window_or_failure(run)
    time.sleep(1)
    log = run.log()
    engine_rules_kept(checks, "no-downloads", log)
    checks.expect(outcome == "loaded",
                  "no-downloads: a runtime without ICoreWebView2_4 still opens the window and "
                  "loads the page: %r" % outcome)
    checks.expect(len(log_lines(log, "put_UserAgent ")) == 1, "no-downloads: the user agent is set")
    checks.expect(not log_lines(log, "add_DownloadStarting"),
                  "no-downloads: the download event is not asked for")
    lines = [line for line in run.stderr().splitlines() if "ICoreWebView2_4" in line]
    checks.expect(len(lines) == 1 and DIAGNOSTIC not in run.stderr(),
                  "no-downloads: one diagnostic line names the missing interface: %r"
                  % run.stderr())
    run.end(args.probe)
    return run


CASES = ["page", "retry", "invalid-state", "retry-fails", "script-add", "too-old", "no-downloads"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True, help="tolvex.exe")
    parser.add_argument("--fake", required=True, help="the fake EmbeddedBrowserWebView.dll")
    parser.add_argument("--probe", required=True, help="window_probe.exe")
    parser.add_argument("--origin", default="https://app.tolvex.com")
    parser.add_argument("cases", nargs="*", help="some of: " + " ".join(CASES))
    args = parser.parse_args()
    unknown = [case for case in args.cases if case not in CASES]
    if unknown:
        parser.error("unknown case(s): %s" % unknown)
    if shutil.which("xdotool") is None:
        print("xdotool is needed to press the dialog's key (scripts/packages-windows.txt)")
        sys.exit(1)
    wh.ensure_xvfb()
    cases = args.cases or CASES

    checks = wh.Checks()
    prefix = wh.WinePrefix()
    runs = []
    try:
        root = prefix.root
        runtime = os.path.join(root, "runtime", "120.0.2210.91")
        os.makedirs(os.path.join(runtime, "EBWebView", "x64"))
        shutil.copy(args.fake, os.path.join(runtime, "EBWebView", "x64",
                                            "EmbeddedBrowserWebView.dll"))
        program = os.path.join(root, "program")
        os.makedirs(program)
        args.exe_path = os.path.join(program, "tolvex.exe")
        shutil.copy(args.exe, args.exe_path)
        opened_file = os.path.join(root, "opened.txt")
        recorder = os.path.join(root, "recorder")
        with open(recorder, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$@" >> "%s"\n' % opened_file)
        os.chmod(recorder, 0o755)
        prefix.import_registry(wh.runtime_registration(runtime) +
                               wh.browser_registration(recorder))
        user = prefix.wine(["cmd", "/c", "echo", "%USERPROFILE%"]).stdout.strip()
        downloads = user + "\\Downloads"

        for case in cases:
            print("case: " + case, flush=True)
            before = len(checks.failures)
            if case == "page":
                run = case_page(prefix, args, checks, downloads, opened_file)
            elif case == "retry":
                run = case_controller(prefix, args, checks, case, [TRANSIENT], 2, True)
            elif case == "invalid-state":
                run = case_controller(prefix, args, checks, case, [INVALID_STATE, TRANSIENT], 1,
                                      False)
            elif case == "retry-fails":
                run = case_controller(prefix, args, checks, case, [TRANSIENT, TRANSIENT], 2,
                                      False)
            elif case == "script-add":
                run = case_script_add(prefix, args, checks)
            elif case == "too-old":
                run = case_too_old(prefix, args, checks)
            else:
                run = case_no_downloads(prefix, args, checks)
            if len(checks.failures) > before:
                runs.append((case, run))
        context = "\n".join("=== %s ===\n%s" % (case, run.context()) for case, run in runs)
    finally:
        prefix.close()
    checks.finish(context)


if __name__ == "__main__":
    main()
