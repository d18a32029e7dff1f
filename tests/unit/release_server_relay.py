#!/usr/bin/python3
"""Runs a command beside tests/support/release_server.py, for test programs that cannot start the
server themselves (the Windows unit tests under wine cannot start the build machine's python).

usage: release_server_relay.py [--dns-name NAME] COMMAND [ARGS...]

Starts the release server, listens on 127.0.0.1 on a port the system picks and names it in the
environment of COMMAND as TOLVEX_RELEASE_SERVER_CONTROL. A client that connects there first reads
the server's ready line, then speaks the server's own line protocol: each line it sends goes to
the server's standard input and the server's answer comes back. One client at a time.
--dns-name goes to the server (its certificate then names that host instead of 127.0.0.1).
When COMMAND ends the server's input is closed, which ends the server; the relay exits with
COMMAND's status.
"""
import os
import pathlib
import socket
import subprocess
import sys
import threading

SERVER = pathlib.Path(__file__).resolve().parent.parent / "support" / "release_server.py"


def relay(client, server, ready, lock):
    with client, lock:
        reader = client.makefile("rb")
        client.sendall(ready)
        for line in reader:
            if not line.strip():
                continue
            server.stdin.write(line if line.endswith(b"\n") else line + b"\n")
            server.stdin.flush()
            answer = server.stdout.readline()
            if not answer:
                return
            client.sendall(answer)


def main():
    arguments = sys.argv[1:]
    server_arguments = []
    if arguments[:1] == ["--dns-name"]:
        server_arguments, arguments = arguments[:2], arguments[2:]
    if not arguments:
        sys.exit(__doc__)
    server = subprocess.Popen([sys.executable, str(SERVER), "--lifetime", "600", *server_arguments],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    ready = server.stdout.readline()
    if not ready:
        sys.exit("release_server_relay: the release server did not report ready")

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    lock = threading.Lock()

    def accept():
        while True:
            try:
                client, _ = listener.accept()
            except OSError:
                return
            threading.Thread(target=relay, args=(client, server, ready, lock), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    environment = dict(os.environ, TOLVEX_RELEASE_SERVER_CONTROL=str(listener.getsockname()[1]))
    try:
        status = subprocess.call(arguments, env=environment)
    finally:
        listener.close()
        server.stdin.close()
        server.wait(timeout=30)
    sys.exit(status)


if __name__ == "__main__":
    main()
