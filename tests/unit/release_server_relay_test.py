#!/usr/bin/python3
"""Checks release_server_relay.wine_rejects on certificates wine's crypt32 was seen to refuse.

wine_signatures/ holds pairs made by release_server.py (an ECDSA P-256 CA and a server
certificate it signed), kept because one of their signatures has an r or s of 31 bytes, which
wine 8.0 refuses, and one pair with full-length numbers, and an RSA CA. openssl asn1parse, not the
relay's reader, confirms what each folder's name says about its signatures.
"""
import base64
import pathlib
import subprocess
import sys
import unittest

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import release_server_relay as relay  # noqa: E402

FIXTURES = HERE / "wine_signatures"


def openssl(*args):
    return subprocess.run(["openssl", *args], check=True, capture_output=True, text=True).stdout


def der(path):
    return relay.pem_to_der(path.read_text())


def ecdsa_lengths(path):
    """The byte lengths of r and s in path's signature as openssl reads them; None for RSA."""
    outline = openssl("asn1parse", "-in", str(path)).splitlines()
    if not any("ecdsa-with-SHA256" in line for line in outline):
        return None
    offset = outline[-1].split(":")[0].strip()  # the last element: the signature's BIT STRING
    pair = openssl("asn1parse", "-in", str(path), "-strparse", offset).splitlines()
    numbers = [line.rsplit(":", 1)[1] for line in pair if "INTEGER" in line]
    assert len(numbers) == 2, pair
    return [(len(number) + 1) // 2 for number in numbers]


class WineRejects(unittest.TestCase):
    def test_fixtures(self):
        # folder: (r and s of the CA's own signature, of the server's), None for RSA
        cases = {
            "full": ([32, 32], [32, 32]),
            "server_short_r": ([32, 32], [31, 32]),
            "server_short_s": ([32, 32], [32, 31]),
            "ca_short_r": ([31, 32], [32, 32]),
            "ca_short_s": ([32, 31], [32, 32]),
            "rsa": (None, None),
        }
        for folder, (ca_lengths, server_lengths) in cases.items():
            with self.subTest(folder):
                ca_path = FIXTURES / folder / "ca.pem"
                server_path = FIXTURES / folder / "server.pem"
                self.assertEqual(ecdsa_lengths(ca_path), ca_lengths)
                self.assertEqual(ecdsa_lengths(server_path), server_lengths)
                ca = der(ca_path)
                self.assertEqual(relay.wine_rejects(ca, ca), ca_lengths is not None
                                 and min(ca_lengths) < 32)
                self.assertEqual(relay.wine_rejects(der(server_path), ca),
                                 server_lengths is not None and min(server_lengths) < 32)

    def test_the_issuer_key_gives_the_size(self):
        # The same full-length signature judged against a key on a larger curve (P-384, 48
        # bytes) counts as short: the size comes from the issuer, not from a fixed 32.
        p384 = openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-384",
                       "-nodes", "-keyout", "/dev/null", "-days", "1", "-subj", "/CN=p384")
        server = der(FIXTURES / "full" / "server.pem")
        self.assertFalse(relay.wine_rejects(server, der(FIXTURES / "full" / "ca.pem")))
        self.assertTrue(relay.wine_rejects(server, relay.pem_to_der(p384)))

    def test_malformed_certificates_are_errors(self):
        server = der(FIXTURES / "full" / "server.pem")
        ca = der(FIXTURES / "full" / "ca.pem")
        for why, data in [("cut short", server[:-10]), ("empty", b""), ("one byte", b"\x30"),
                          ("not a certificate", base64.b64decode("MAMCAQE="))]:
            with self.subTest(why), self.assertRaises(ValueError):
                relay.wine_rejects(data, ca)


if __name__ == "__main__":
    unittest.main()
