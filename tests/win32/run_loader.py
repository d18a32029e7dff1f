#!/usr/bin/env python3
"""The runtime lookup under wine, against registry contents an install (or an uninstall) leaves.

Each case sets up the registry of one prefix and optionally a WebView2Loader.dll beside the probe
program, runs the probe, and checks its report and the fake engine's log.
"""

import argparse
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_harness as wh  # noqa: E402

CASES = [
    # name, setup, expected lines in the probe's output, expected lines in the fake's log
    ("nothing registered: not installed", {},
     ["error: the WebView2 runtime is not installed", "(HRESULT 0x80070002)"], []),
    ("all-zero presence value: removed", {"hklm": "0.0.0.0"},
     ["error: the WebView2 runtime is not installed"], []),
    ("empty presence value: removed", {"hklm": ""},
     ["error: the WebView2 runtime is not installed"], []),
    ("presence without a location", {"hklm": "120.0.2210.91", "no_location": True},
     ["error: the WebView2 runtime is installed but its folder is not registered",
      "(HRESULT 0x80070003)"], []),
    ("location without the client library", {"hklm": "120.0.2210.91", "no_library": True},
     ["error: loading ", "EmbeddedBrowserWebView.dll failed (HRESULT 0x8007007E)"], []),
    ("machine-wide install, 32-bit view",
     {"hklm": "120.0.2210.91"},
     ["started", "completed 0x00000000", "environment 120.0.0.0 (fake)"],
     ["entry arguments 1 0 options=null",
      "CreateWebViewEnvironmentWithOptionsInternal C:\\probe data"]),
    ("machine-wide values in the 64-bit view are not the install's",
     {"hklm64": "120.0.2210.91"},
     ["error: the WebView2 runtime is not installed"], []),
    ("per-user install", {"hkcu": "120.0.2210.91"},
     ["started", "completed 0x00000000", "environment 120.0.0.0 (fake)"],
     ["CreateWebViewEnvironmentWithOptionsInternal C:\\probe data"]),
    ("a removed machine-wide install falls back to the per-user one",
     {"hklm": "0.0.0.0", "hkcu": "120.0.2210.91"},
     ["completed 0x00000000"], ["CreateWebViewEnvironmentWithOptionsInternal C:\\probe data"]),
    ("loader beside the program, nothing registered", {"loader": True},
     ["started", "completed 0x00000000", "environment 120.0.0.0 (fake)"],
     ["entry arguments browser=null options=null",
      "CreateCoreWebView2EnvironmentWithOptions C:\\probe data"]),
    ("loader beside the program wins over the registry", {"loader": True, "hklm": "120.0.2210.91"},
     ["completed 0x00000000"], ["CreateCoreWebView2EnvironmentWithOptions C:\\probe data"]),
]


# Where each install writes: a machine-wide install is a 32-bit program and so writes to the 32-bit
# view of HKLM\Software, which 64-bit programs see under Wow6432Node.
ROOTS = {
    "hklm": "HKEY_LOCAL_MACHINE\\Software\\Wow6432Node",
    "hklm64": "HKEY_LOCAL_MACHINE\\Software",
    "hkcu": "HKEY_CURRENT_USER\\Software",
}


def registry_lines(setup, folder):
    lines = ["[-%s\\Microsoft\\EdgeUpdate]" % root for root in ROOTS.values()]
    suffix = "\\" + wh.RUNTIME_GUID
    for hive, root in ROOTS.items():
        if hive not in setup:
            continue
        lines += ["", "[%s\\Microsoft\\EdgeUpdate\\Clients%s]" % (root, suffix),
                  '"pv"=' + wh.reg_string(setup[hive])]
        if not setup.get("no_location"):
            lines += ["", "[%s\\Microsoft\\EdgeUpdate\\ClientState%s]" % (root, suffix),
                      '"EBWebView"=' + wh.reg_string(folder)]
    return lines


def run_case(prefix, args, index, name, setup, expected_out, expected_log, checks):
    case_dir = os.path.join(prefix.root, "case%d" % index)
    runtime = os.path.join(case_dir, "runtime", "120.0.2210.91")
    library_dir = os.path.join(runtime, "EBWebView", "x64")
    os.makedirs(library_dir)
    if not setup.get("no_library"):
        shutil.copy(args.fake, os.path.join(library_dir, "EmbeddedBrowserWebView.dll"))
    program_dir = os.path.join(case_dir, "program")
    os.makedirs(program_dir)
    probe = os.path.join(program_dir, "probe.exe")
    shutil.copy(args.probe, probe)
    if setup.get("loader"):
        shutil.copy(args.fake, os.path.join(program_dir, "WebView2Loader.dll"))

    prefix.import_registry(registry_lines(setup, wh.windows_path(runtime)))

    log = os.path.join(case_dir, "fake.log")
    env = dict(prefix.env, TOLVEX_FAKE_WEBVIEW2_LOG=wh.windows_path(log))
    result = prefix.wine([probe, "C:\\probe data"], timeout=60, check=False, env=env)
    output = result.stdout
    log_text = wh.read_text(log)
    for line in expected_out:
        checks.expect(line in output, "%s: the probe reports %r; it said %r" % (name, line, output))
    for line in expected_log:
        checks.expect(line in log_text,
                      "%s: the fake engine logs %r; its log: %r" % (name, line, log_text))
    if not expected_log:
        checks.expect(log_text == "", "%s: the fake engine is not called; its log: %r"
                      % (name, log_text))
    ok = any(line.startswith("completed") for line in expected_out)
    checks.expect((result.returncode == 0) == ok,
                  "%s: probe exit status %d" % (name, result.returncode))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    parser.add_argument("--fake", required=True)
    args = parser.parse_args()
    wh.ensure_xvfb()

    checks = wh.Checks()
    prefix = wh.WinePrefix()
    try:
        for index, (name, setup, expected_out, expected_log) in enumerate(CASES):
            print("case: " + name, flush=True)
            run_case(prefix, args, index, name, setup, expected_out, expected_log, checks)
    finally:
        prefix.close()
    checks.finish()


if __name__ == "__main__":
    main()
