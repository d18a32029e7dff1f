#!/usr/bin/env python3
"""The real program under wine against the fake engine.

Registers the fake engine as the installed runtime of a temporary prefix, runs tolvex.exe with a
scenario (web messages from the right and from foreign documents, local-origin requests,
downloads), follows the fake engine's log until the scenario is done, checks what the program
did, then closes the main window and expects the process to end with status 0.
"""

import argparse
import json
import os
import re
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_harness as wh  # noqa: E402

USER_AGENT = ("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/120.0.0.0 Safari/537.36 TolvexDesktop/1.0.1")
GET_INFO = '{"command":"desktop_get_info","args":{}}'
GET_VERSION = '{"command":"app.getVersion","args":{}}'
NOT_ALLOWED = "Command app.getVersion not allowed by ACL"


def scenario(origin, downloads):
    """The steps, and what each web message must be answered with (None: no answer)."""
    messages = [
        # source, id, call, expected envelope (as JSON), why
        ("{navigated}", "1", GET_INFO,
         {"ok": True, "value": {"platform": "windows", "version": "1.0.1"}},
         "the page of the production origin asks for the desktop descriptor"),
        ("{navigated}", "2", GET_VERSION, {"ok": True, "value": "1.0.1"},
         "the production origin holds the grant for the shell's operations"),
        ("https://evil.example/page.html", "3", GET_VERSION, {"ok": False, "value": NOT_ALLOWED},
         "a document of another origin has no grant"),
        (origin + ".evil.example/", "4", GET_VERSION, {"ok": False, "value": NOT_ALLOWED},
         "a host that only begins with the production host is another origin"),
        ("http://" + origin.split("://", 1)[1] + "/", "5", GET_VERSION,
         {"ok": False, "value": NOT_ALLOWED}, "plain http is not the production origin"),
        ("https://app.localhost/index.html", "6", GET_VERSION, {"ok": True, "value": "1.0.1"},
         "the shell's local origin is local content"),
        ("https://evil.example/page.html", "7", GET_INFO,
         {"ok": True, "value": {"platform": "windows", "version": "1.0.1"}},
         "the application's own commands are outside the grants"),
    ]
    lines = []
    for source, call_id, call, _, _ in messages:
        lines.append('message\t%s\t{"id":"%s",%s' % (source, call_id, call[1:]))
    # Without an id the answer's id is null, which no page takes.
    lines.append("message\t{navigated}\t" + GET_INFO)
    lines += [
        "resource\thttps://app.localhost/index.html",
        "resource\thttps://app.localhost/",
        "resource\thttps://app.localhost/missing.js",
        "resource\thttps://app.localhost.evil.example/index.html",
        "download\t%s/files/report.tvxdata\t%s\\report.tvxdata\tcompleted" % (origin, downloads),
        "download\t%s/releases/Setup.EXE\t%s\\Setup.EXE\tcompleted" % (origin, downloads),
        # 12: the network failed.
        "download\t%s/files/broken.tvxdata\t%s\\broken.tvxdata\tinterrupted 12"
        % (origin, downloads),
        "wait\t500",
    ]
    return "\n".join(lines) + "\n", messages


def log_lines(text, prefix):
    return [line[len(prefix):] for line in text.splitlines() if line.startswith(prefix)]


def check_log(checks, log, stderr, opened, origin, downloads, messages):
    expect = checks.expect
    for bad in ("unexpected ", "wrong-thread ", "error "):
        found = [line for line in log.splitlines() if line.startswith(bad)]
        expect(not found, "no call outside what the engine offers: %r" % found)

    # Window and controller.
    created = log_lines(log, "CreateCoreWebView2Controller ")
    expect(len(created) == 1, "one controller, for the main window: %r" % created)
    if created:
        match = re.match(r"window=1 title=(.*) client (-?\d+) (-?\d+) (-?\d+) (-?\d+)$", created[0])
        expect(match is not None and match.group(1) == "Tolvex",
               "the controller's parent is the live window titled Tolvex: %r" % created[0])
        if match:
            width = int(match.group(4)) - int(match.group(2))
            height = int(match.group(5)) - int(match.group(3))
            expect((width, height) == (1280, 820),
                   "the client area is 1280 x 820 at 96 dpi: %d x %d" % (width, height))
    bounds = log_lines(log, "put_Bounds ")
    expect(bool(bounds), "the controller is given bounds")
    for line in bounds:
        parts = line.split(" client ")
        expect(len(parts) == 2 and parts[0] == parts[1],
               "the controller's bounds are the client area: %r" % line)

    # Settings, scripts, origin.
    expect(log_lines(log, "put_UserAgent ") == [USER_AGENT],
           "the desktop user agent is set once: %r" % log_lines(log, "put_UserAgent "))
    scripts = log_lines(log, "AddScriptToExecuteOnDocumentCreated ")
    expect(bool(scripts) and all(int(s.split(" ", 1)[0]) > 0 for s in scripts),
           "the page-side scripts are added for document start: %r" % scripts)
    filters = log_lines(log, "AddWebResourceRequestedFilter ")
    expect(filters == ["https://app.localhost/* 0"],
           "only the local origin is filtered, for every context: %r" % filters)
    navigated = log_lines(log, "Navigate ")
    expect(len(navigated) == 1 and navigated[0].rstrip("/") == origin,
           "the production origin is loaded: %r" % navigated)
    order = [line.split(" ", 1)[0] for line in log.splitlines()]
    if "Navigate" in order and "AddScriptToExecuteOnDocumentCreated" in order:
        expect(order.index("AddScriptToExecuteOnDocumentCreated") < order.index("Navigate"),
               "the document-start scripts are in place before the first load")
    evaluated = log_lines(log, "ExecuteScript ")
    expect(any(line.endswith(" after-completed") for line in evaluated),
           "the bridge is evaluated once the page has loaded: %r" % evaluated)
    expect(not any(line.endswith(" before-completed") for line in evaluated),
           "no script is evaluated before the page has loaded: %r" % evaluated)

    # The command round trips: one answer per call with an id, each for the right document.
    answers = {}
    for line in log_lines(log, "PostWebMessageAsJson "):
        try:
            reply = json.loads(line)
        except ValueError:
            expect(False, "an answer is JSON: %r" % line)
            continue
        expect(isinstance(reply, dict) and list(reply) == ["id", "ok", "value"],
               "an answer is exactly the id, ok and the value: %r" % line)
        if isinstance(reply, dict):
            expect(str(reply.get("id")) not in answers, "one answer per call: %r" % line)
            answers[str(reply.get("id"))] = {"ok": reply.get("ok"), "value": reply.get("value")}
    for _, call_id, _, envelope, why in messages:
        expect(answers.get(call_id) == envelope,
               "%s: call %s is answered %r, got %r"
               % (why, call_id, envelope, answers.get(call_id)))
    expect(set(answers) == {m[1] for m in messages} | {"None"},
           "the call without an id is answered once, with a null id: %r" % sorted(answers))

    # The local origin.
    served = {}
    for line in log_lines(log, "WebResourceRequested "):
        match = re.match(r"(\S+) answered (\d+) (\d+)$", line)
        if match:
            served[match.group(1)] = (int(match.group(2)), int(match.group(3)))
    index = served.get("https://app.localhost/index.html")
    expect(index is not None and index[0] == 200 and index[1] > 0,
           "the start page is served at /index.html: %r" % (index,))
    expect(served.get("https://app.localhost/") == index,
           "and at /: %r" % (served.get("https://app.localhost/"),))
    missing = served.get("https://app.localhost/missing.js")
    expect(missing is not None and missing[0] == 404, "an unknown file is 404: %r" % (missing,))
    expect("https://app.localhost.evil.example/index.html not raised: no filter matches" in log,
           "another host is not the local origin")
    expect(re.search(r"CreateWebResourceResponse 200 \d+ reason=OK headers=Content-Type: text/html",
                     log) is not None, "the start page goes out as HTML")

    # Downloads.
    paths = log_lines(log, "put_ResultFilePath ")
    expect(paths == [downloads + "\\report.tvxdata", downloads + "\\broken.tvxdata"],
           "the allowed downloads go to the Downloads folder, under their own names: %r" % paths)
    expect(re.search(r"DownloadStarting \S+/releases/Setup\.EXE decided cancel=1", log) is not None,
           "the installer download is cancelled")
    expect(re.search(r"DownloadStarting \S+/files/report\.tvxdata decided cancel=0", log)
           is not None, "the ordinary download goes ahead")
    expect(origin + "/releases/Setup.EXE" in opened,
           "the installer's address goes to the system's browser: %r" % opened)
    expect("[tolvex] descarga fallida: %s/files/broken.tvxdata" % origin in stderr,
           "a failed download writes its diagnostic line: %r" % stderr)
    expect(stderr.count("descarga fallida") == 1,
           "neither a finished nor a cancelled download is reported as failed: %r" % stderr)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True, help="tolvex.exe")
    parser.add_argument("--fake", required=True, help="the fake EmbeddedBrowserWebView.dll")
    parser.add_argument("--probe", required=True, help="window_probe.exe")
    parser.add_argument("--origin", default="https://app.tolvex.com")
    args = parser.parse_args()
    wh.ensure_xvfb()

    checks = wh.Checks()
    prefix = wh.WinePrefix()
    try:
        root = prefix.root
        runtime = os.path.join(root, "runtime", "120.0.2210.91")
        os.makedirs(os.path.join(runtime, "EBWebView", "x64"))
        shutil.copy(args.fake, os.path.join(runtime, "EBWebView", "x64",
                                            "EmbeddedBrowserWebView.dll"))
        program = os.path.join(root, "program")
        os.makedirs(program)
        exe = os.path.join(program, "tolvex.exe")
        shutil.copy(args.exe, exe)

        opened_file = os.path.join(root, "opened.txt")
        recorder = os.path.join(root, "recorder")
        with open(recorder, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$@" >> "%s"\n' % opened_file)
        os.chmod(recorder, 0o755)
        prefix.import_registry(wh.runtime_registration(runtime) +
                               wh.browser_registration(recorder))

        user = prefix.wine(["cmd", "/c", "echo", "%USERPROFILE%"]).stdout.strip()
        downloads = user + "\\Downloads"
        text, messages = scenario(args.origin, downloads)
        scenario_file = os.path.join(root, "scenario.txt")
        with open(scenario_file, "w", encoding="utf-8") as f:
            f.write(text)
        log_file = os.path.join(root, "fake.log")
        env = dict(prefix.env, TOLVEX_FAKE_WEBVIEW2_LOG=wh.windows_path(log_file),
                   TOLVEX_FAKE_WEBVIEW2_SCENARIO=wh.windows_path(scenario_file))
        stderr_file = os.path.join(root, "stderr.txt")
        with open(stderr_file, "w") as err, open(os.path.join(root, "stdout.txt"), "w") as out:
            process = prefix.start([exe], out, err, env)

        done = wh.wait_for(lambda: "scenario done" in wh.read_text(log_file), timeout=120)
        log = wh.read_text(log_file)
        checks.expect(done, "the scenario runs to its end")
        # The browser hand-over runs on in its own process for a moment.
        wh.wait_for(lambda: args.origin + "/releases/Setup.EXE" in wh.read_text(opened_file), 10)
        check_log(checks, log, wh.read_text(stderr_file), wh.read_text(opened_file), args.origin,
                  downloads, messages)

        checks.expect(process.poll() is None, "the program is still running")
        closed = prefix.wine([args.probe, "close", "Tolvex"], timeout=60, check=False)
        checks.expect(closed.returncode == 0, "the main window is found: %s" % closed.stdout)
        try:
            status = process.wait(timeout=60)
        except Exception:
            status = None
        checks.expect(status == 0, "closing the main window ends the program with 0: %r" % status)
        checks.expect("Controller Close" in wh.read_text(log_file),
                      "the web view is closed with its window")
        context = "--- fake engine log ---\n%s--- standard error ---\n%s" % (
            wh.read_text(log_file), wh.read_text(stderr_file))
    finally:
        prefix.close()
    checks.finish(context)


if __name__ == "__main__":
    main()
