#!/usr/bin/python3
"""The generators keep the build settings in build_settings.cpp alone.

The grant table must come out the same for every production origin (it reads the origin at run
time), while the origin is still checked against its URL patterns; build_settings.cpp must carry
the origin, the test root and the local page byte for byte, whatever characters they hold.
"""

import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

REPO = pathlib.Path(__file__).resolve().parents[2]
TOOLS = REPO / "tools"


def run(*args):
    return subprocess.run([sys.executable, *map(str, args)], capture_output=True, text=True)


class GrantTable(unittest.TestCase):
    def resolve(self, origin, output):
        return run(TOOLS / "resolve_grants.py", "--config", REPO / "app" / "tolvex.json",
                   "--capabilities", REPO / "app" / "capabilities",
                   "--permissions", REPO / "shell" / "permissions",
                   "--origin", origin, "--output", output)

    def test_the_same_for_every_origin(self):
        with tempfile.TemporaryDirectory() as folder:
            outputs = []
            for i, origin in enumerate(["https://app.tolvex.com", "https://127.0.0.1:47613"]):
                output = pathlib.Path(folder, f"grants{i}.cpp")
                result = self.resolve(origin, output)
                self.assertEqual(result.returncode, 0, result.stderr)
                outputs.append(output.read_text())
            self.assertEqual(outputs[0], outputs[1])
            self.assertNotIn("tolvex.com", outputs[0])
            self.assertNotIn("127.0.0.1", outputs[0])
            # The remote-app grant's patterns are built on the origin read at run time.
            self.assertIn('{false, origin}', outputs[0])
            self.assertIn('{false, origin + "/**"}', outputs[0])

    def test_an_origin_the_patterns_cannot_read_stops_the_build(self):
        # CMake lets this host through; the URL patterns do not.
        with tempfile.TemporaryDirectory() as folder:
            output = pathlib.Path(folder, "grants.cpp")
            result = self.resolve("https://a{b}", output)
            self.assertNotEqual(result.returncode, 0)
            self.assertIn("remote-app.json", result.stderr)
            self.assertFalse(output.exists())


class BuildSettings(unittest.TestCase):
    def test_values_are_carried_exactly(self):
        # Quotes, backslashes, "??" (a trigraph in older C++), bytes past ASCII and a NUL.
        origin = 'https://a"b\\c??=d:1'
        root = b"-----BEGIN CERTIFICATE-----\nAB\\\"??=\n-----END CERTIFICATE-----"
        page = bytes(range(256))
        with tempfile.TemporaryDirectory() as folder:
            root_file = pathlib.Path(folder, "root.pem")
            root_file.write_bytes(root)
            page_file = pathlib.Path(folder, "page.br")
            page_file.write_bytes(page)
            output = pathlib.Path(folder, "build_settings.cpp")
            result = run(TOOLS / "gen_build_settings.py", "--origin", origin, "--test-root",
                         root_file, "--e2e-page", page_file, "--output", output)
            self.assertEqual(result.returncode, 0, result.stderr)
            probe = pathlib.Path(folder, "probe.cpp")
            probe.write_text(output.read_text() + r'''
#include <cstdio>
int main() {
    const auto& s = tolvex::config::build_settings();
    std::fwrite(s.production_origin.data(), 1, s.production_origin.size(), stdout);
    std::printf("|%d|%zu|%zu|", s.has_test_root ? 1 : 0, s.test_root_pem.size(),
                s.e2e_page_brotli.size());
    std::fwrite(s.test_root_pem.data(), 1, s.test_root_pem.size(), stdout);
    std::fwrite(s.e2e_page_brotli.data(), 1, s.e2e_page_brotli.size(), stdout);
}
''')
            program = pathlib.Path(folder, "probe")
            compiler = os.environ.get("CXX", "c++")
            build = subprocess.run([compiler, "-std=c++20", "-Wall", "-Werror", "-I",
                                    str(REPO / "app" / "src"), "-I",
                                    str(REPO / "shell" / "include"), str(probe), "-o",
                                    str(program)], capture_output=True, text=True)
            self.assertEqual(build.returncode, 0, build.stderr)
            out = subprocess.run([str(program)], capture_output=True).stdout
            expected = (origin.encode() + f"|1|{len(root)}|{len(page)}|".encode() + root + page)
            self.assertEqual(out, expected)

    def test_a_build_without_test_root(self):
        with tempfile.TemporaryDirectory() as folder:
            output = pathlib.Path(folder, "build_settings.cpp")
            result = run(TOOLS / "gen_build_settings.py", "--origin", "https://app.tolvex.com",
                         "--output", output)
            self.assertEqual(result.returncode, 0, result.stderr)
            text = output.read_text()
            self.assertIn('"https://app.tolvex.com",\n        false,', text)
            self.assertIn("reinterpret_cast<const char*>(kTestRoot), 0)", text)
            self.assertIn("reinterpret_cast<const char*>(kE2ePage), 0)", text)


if __name__ == "__main__":
    unittest.main()
