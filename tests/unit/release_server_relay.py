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

The server makes new ECDSA certificates at every start. Wine's crypt32 (8.0) refuses a valid
ECDSA signature whose r or s is shorter than the curve's size (a leading zero byte: about one
signature in 128, one start in 64); its CNG accepts the same signature with both numbers padded
to that size. With such a certificate every TLS exchange of the run fails verification. A server
that drew one is stopped and started again, before COMMAND runs, until its CA and server
certificate have no such signature.
"""
import base64
import json
import os
import pathlib
import socket
import ssl
import subprocess
import sys
import threading

SERVER = pathlib.Path(__file__).resolve().parent.parent / "support" / "release_server.py"
# Far more than needed: a start draws a certificate wine rejects with a chance of about 1/64.
MAX_STARTS = 20

ECDSA_SIGNATURE_OID = bytes.fromhex("2a8648ce3d0403")  # 1.2.840.10045.4.3, ecdsa-with-SHA*
EC_PUBLIC_KEY_OID = bytes.fromhex("2a8648ce3d0201")  # 1.2.840.10045.2.1


def der_items(data, start=0, end=None):
    """The (tag, content) pairs of the DER elements in data[start:end]."""
    end = len(data) if end is None else end
    items = []
    at = start
    while at < end:
        if at + 2 > end:
            raise ValueError("DER element header runs past its container")
        tag, length = data[at], data[at + 1]
        at += 2
        if length & 0x80:
            count = length & 0x7F
            length = int.from_bytes(data[at:at + count], "big")
            at += count
        if at + length > end:
            raise ValueError("DER element runs past its container")
        items.append((tag, data[at:at + length]))
        at += length
    return items


def certificate_parts(certificate):
    """(public key algorithm OID, public key bits, signature algorithm OID, signature bits)."""
    [(_, body)] = der_items(certificate)
    (_, tbs), (_, algorithm), (_, signature) = der_items(body)
    fields = der_items(tbs)
    if fields[0][0] == 0xA0:  # [0] version
        fields = fields[1:]
    # serial, signature algorithm, issuer, validity, subject, subject public key info
    key_algorithm, (_, key_bits) = der_items(fields[5][1])
    key_oid = der_items(key_algorithm[1])[0][1]
    signature_oid = der_items(algorithm)[0][1]
    return key_oid, key_bits[1:], signature_oid, signature[1:]


def wine_rejects(certificate, issuer):
    """Whether wine would refuse certificate's signature by issuer although it is valid: an
    ECDSA signature with r or s shorter than the issuer curve's field size. DER certificates."""
    _, _, signature_oid, signature = certificate_parts(certificate)
    if not signature_oid.startswith(ECDSA_SIGNATURE_OID):
        return False
    key_oid, point, _, _ = certificate_parts(issuer)
    if key_oid != EC_PUBLIC_KEY_OID:
        return False
    # An uncompressed point (04 x y) or a compressed one (02|03 x).
    size = (len(point) - 1) // 2 if point[0] == 4 else len(point) - 1
    [(_, pair)] = der_items(signature)
    return any(len(number.lstrip(b"\0")) < size for _, number in der_items(pair))


def pem_to_der(pem):
    lines = pem.strip().splitlines()
    return base64.b64decode("".join(line for line in lines if not line.startswith("-----")))


def served_certificate(port):
    """The certificate the server presents on 127.0.0.1:port, DER."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    with socket.create_connection(("127.0.0.1", port), timeout=30) as plain:
        with context.wrap_socket(plain) as tls:
            return tls.getpeercert(binary_form=True)


def start_server(server_arguments):
    """A release server whose CA and server certificate wine verifies, and its ready line."""
    for _ in range(MAX_STARTS):
        server = subprocess.Popen(
            [sys.executable, str(SERVER), "--lifetime", "600", *server_arguments],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        ready = server.stdout.readline()
        if not ready:
            sys.exit("release_server_relay: the release server did not report ready")
        info = json.loads(ready)
        ca = pem_to_der(info["ca_pem"])
        leaf = served_certificate(info["https_port"])
        if not wine_rejects(ca, ca) and not wine_rejects(leaf, ca):
            return server, ready
        server.stdin.close()
        server.wait(timeout=30)
    sys.exit("release_server_relay: no certificates wine accepts after %d starts" % MAX_STARTS)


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
    server, ready = start_server(server_arguments)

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
