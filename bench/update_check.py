#!/usr/bin/python3
"""Runs bench_update_check against a local release service (tests/support/release_server.py).

  bench/update_check.py [--binary PATH] [--runs N] [--concurrent N] [--json]

Prints the benchmark's "figure: value" lines, or with --json one JSON object.
"""

import argparse
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "..", "tests", "support", "release_server.py")
DOCUMENT = json.dumps({"version": "1.0.2", "downloadUrl": "https://example.org/setup.exe",
                       "notes": "Mejoras de rendimiento"})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default=os.path.join(HERE, "..", "build", "bench_update_check"))
    parser.add_argument("--runs", type=int, default=60)
    parser.add_argument("--concurrent", type=int, default=50)
    parser.add_argument("--json", action="store_true")
    args = parser.parse_args()

    server = subprocess.Popen(["/usr/bin/python3", SERVER, "--lifetime", "900"],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        info = json.loads(server.stdout.readline())

        def command(request):
            server.stdin.write(json.dumps(request) + "\n")
            server.stdin.flush()
            answer = json.loads(server.stdout.readline())
            if not answer.get("ok"):
                raise RuntimeError("release server: %s" % answer)

        command({"op": "route", "path": "/api/desktop/release", "body": DOCUMENT})
        command({"op": "route", "path": "/api/desktop/delayed", "body": DOCUMENT,
                 "head_delay": 1.0})
        base = "https://127.0.0.1:%d" % info["https_port"]
        # The proxy variables of the machine must not send 127.0.0.1 elsewhere.
        env = {k: v for k, v in os.environ.items()
               if k.lower() not in ("http_proxy", "https_proxy", "all_proxy", "no_proxy")}
        cmd = [args.binary, "--url", base + "/api/desktop/release",
               "--delayed-url", base + "/api/desktop/delayed", "--ca", info["ca_file"],
               "--runs", str(args.runs), "--concurrent", str(args.concurrent)]
        if args.json:
            cmd.append("--json")
        return subprocess.run(cmd, env=env).returncode
    finally:
        server.stdin.close()  # the server ends when its input closes
        server.wait(timeout=30)


if __name__ == "__main__":
    sys.exit(main())
