#!/usr/bin/python3
"""The pywebview peer: one 1280x820 window on URL with Debian's pywebview, GTK backend.

  pywebview_peer.py URL [--trust-cert PEM]

--trust-cert allows the server's certificate for the URL's host before the window loads, as the
bare engine does, so the page loads on its first attempt. The window's API object offers
desktop_get_info, answering the same descriptor as the program's command.
"""

import argparse
import sys
import urllib.parse


class Api:
    def desktop_get_info(self):
        return {"platform": "windows", "version": "1.0.1"}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("url")
    parser.add_argument("--trust-cert")
    args = parser.parse_args()

    import webview  # noqa: E402  (after argument parsing: a usage error should not load GTK)

    if args.trust_cert:
        # The same WebKit2 typelib that the GTK backend asks for.
        import gi

        gi.require_version("WebKit2", "4.0")
        from gi.repository import Gio, WebKit2

        certificate = Gio.TlsCertificate.new_from_file(args.trust_cert)
        host = urllib.parse.urlsplit(args.url).hostname
        WebKit2.WebContext.get_default().allow_tls_certificate_for_host(certificate, host)

    webview.create_window("Tolvex", args.url, js_api=Api(), width=1280, height=820)
    webview.start(gui="gtk")
    return 0


if __name__ == "__main__":
    sys.exit(main())
