#!/usr/bin/env python3
"""Writes a C++ source that holds the bytes of the input files as one std::string_view."""
import argparse
import pathlib

parser = argparse.ArgumentParser()
parser.add_argument("--output", required=True)
parser.add_argument("--symbol", required=True)
parser.add_argument("--namespace", required=True)
parser.add_argument("--text", action="store_true", help="end every input with a line feed")
parser.add_argument("inputs", nargs="+")
args = parser.parse_args()

data = bytearray()
for name in args.inputs:
    chunk = pathlib.Path(name).read_bytes()
    data += chunk
    if args.text and chunk and not chunk.endswith(b"\n"):
        data += b"\n"

lines = []
for start in range(0, len(data), 20):
    lines.append("    " + ", ".join(f"0x{b:02x}" for b in data[start:start + 20]) + ",")
body = "\n".join(lines)
out = f"""// Generated at build time by tools/embed.py; do not edit.
#include <string_view>

namespace {args.namespace} {{
namespace {{
constexpr unsigned char kBytes[] = {{
{body}
    0x00,
}};
}}  // namespace
extern const std::string_view {args.symbol};
const std::string_view {args.symbol}(reinterpret_cast<const char*>(kBytes), {len(data)});
}}  // namespace {args.namespace}
"""
path = pathlib.Path(args.output)
if not path.exists() or path.read_text() != out:
    path.write_text(out)
