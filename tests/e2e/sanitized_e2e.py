#!/usr/bin/python3
"""The end-to-end test (run_e2e.py) against a program built with the address and
undefined-behaviour sanitizers (build/e2e-asan, scripts/e2e-asan).

The sanitizer runtimes write their reports into a folder of this run (log_path), which must stay
empty: any report fails the test, whatever run_e2e.py concluded. Memory errors and undefined
behaviour stop the program at the first report. Leak reports are limited by lsan.supp to leaks
that do not pass through the engine's and the toolkit's libraries (see that file for why). The web
engine's own processes are not built with the sanitizers and report nothing.

    sanitized_e2e.py --tolvex <program> --port <port> --root <folder>
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def instrumented(program):
    """Whether the program carries the address and undefined-behaviour sanitizer runtimes."""
    with open(program, "rb") as f:
        data = f.read()
    return b"__asan_init" in data and b"__ubsan_handle_" in data


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tolvex", required=True)
    parser.add_argument("--port", required=True)
    parser.add_argument("--root", required=True)
    args = parser.parse_args()

    if not instrumented(args.tolvex):
        print(f"FAIL {args.tolvex} is not built with -fsanitize=address,undefined")
        return 1

    logs = tempfile.mkdtemp(prefix="tolvex-e2e-sanitizers-")
    try:
        env = dict(os.environ)
        env["ASAN_OPTIONS"] = ":".join([
            f"log_path={logs}/asan", "halt_on_error=1", "detect_leaks=1",
            "detect_stack_use_after_return=1", "check_initialization_order=1",
            "strict_init_order=1"])
        env["LSAN_OPTIONS"] = ":".join([
            f"suppressions={os.path.join(HERE, 'lsan.supp')}", "print_suppressions=0"])
        env["UBSAN_OPTIONS"] = ":".join([
            f"log_path={logs}/ubsan", "halt_on_error=1", "print_stacktrace=1"])
        # GLib's slice allocator hides freed GObjects from the address sanitizer.
        env["G_SLICE"] = "always-malloc"
        status = subprocess.run(
            [sys.executable, os.path.join(HERE, "run_e2e.py"), "--tolvex", args.tolvex,
             "--port", args.port, "--root", args.root], env=env, stdin=subprocess.DEVNULL).returncode

        reports = sorted(os.listdir(logs))
        for name in reports:
            with open(os.path.join(logs, name), encoding="utf-8", errors="replace") as f:
                print(f"---- sanitizer report {name}\n{f.read()}")
        if reports:
            print(f"FAIL the sanitizers reported {len(reports)} time(s): {', '.join(reports)}")
        else:
            print("ok no sanitizer report")
        return 1 if status != 0 or reports else 0
    finally:
        shutil.rmtree(logs, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
