#!/usr/bin/env python3
"""Writes build_settings.cpp: the build settings that differ between build trees.

The production origin, the test root and the end-to-end test's local page live in this one
source, and the rest of the program reads them from it at run time, so that a change to them
recompiles one file and every other object is the same in every build tree (and in ccache).
The origin has been checked when CMake configured the build.
"""
import argparse
import pathlib

from cpp_literal import cpp_string


def byte_array(name, data):
    lines = []
    for start in range(0, len(data), 20):
        lines.append("    " + ", ".join(f"0x{b:02x}" for b in data[start:start + 20]) + ",")
    # One trailing zero, so that an empty file still gives a valid array.
    lines.append("    0x00,")
    body = "\n".join(lines)
    return f"constexpr unsigned char {name}[] = {{\n{body}\n}};"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--origin", required=True)
    parser.add_argument("--test-root", help="PEM file of the test root (test and demo builds)")
    parser.add_argument("--e2e-page", help="brotli stream of the end-to-end test's local page")
    parser.add_argument("--output", required=True)
    args = parser.parse_args()

    test_root = pathlib.Path(args.test_root).read_bytes() if args.test_root else b""
    e2e_page = pathlib.Path(args.e2e_page).read_bytes() if args.e2e_page else b""
    has_test_root = "true" if args.test_root else "false"
    out = f"""// Generated at build time by tools/gen_build_settings.py; do not edit.
#include <string_view>

#include "desktop/config.hpp"

namespace tolvex::config {{

namespace {{
{byte_array("kTestRoot", test_root)}
{byte_array("kE2ePage", e2e_page)}
}}  // namespace

const BuildSettings& build_settings() {{
    static const BuildSettings settings{{
        {cpp_string(args.origin)},
        {has_test_root},
        std::string_view(reinterpret_cast<const char*>(kTestRoot), {len(test_root)}),
        std::string_view(reinterpret_cast<const char*>(kE2ePage), {len(e2e_page)}),
    }};
    return settings;
}}

}}  // namespace tolvex::config
"""
    path = pathlib.Path(args.output)
    if not path.exists() or path.read_text() != out:
        path.write_text(out)


main()
