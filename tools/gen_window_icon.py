#!/usr/bin/env python3
"""Writes the window icon source: the first image of the application icon as 32x32 RGBA pixels.

The decoder reads only what tools/make_icons.py writes (an 8-bit RGBA, non-interlaced PNG stored in
the ICO) and stops with a message on anything else, so a hand-edited icon cannot slip through.
"""
import argparse
import pathlib
import struct
import sys
import zlib

SIZE = 32
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def fail(message):
    sys.exit(f"gen_window_icon: {message}")


def first_ico_image(data):
    if len(data) < 22:
        fail("the icon file is too short")
    reserved, kind, count = struct.unpack("<HHH", data[:6])
    if reserved != 0 or kind != 1 or count < 1:
        fail("not an icon file with at least one image")
    width, height, _, _, _, bits, length, offset = struct.unpack("<BBBBHHII", data[6:22])
    if (width, height, bits) != (SIZE, SIZE, 32):
        fail(f"the first image is {width}x{height} at {bits} bits, expected 32x32 at 32 bits")
    png = data[offset:offset + length]
    if len(png) != length or not png.startswith(PNG_SIGNATURE):
        fail("the first image is not a stored PNG")
    return png


def decode_rgba(png):
    header = None
    idat = bytearray()
    at = len(PNG_SIGNATURE)
    while True:
        if at + 12 > len(png):
            fail("the PNG ends without IEND")
        (length,) = struct.unpack(">I", png[at:at + 4])
        kind = png[at + 4:at + 8]
        body = png[at + 8:at + 8 + length]
        (crc,) = struct.unpack(">I", png[at + 8 + length:at + 12 + length])
        if len(body) != length or zlib.crc32(kind + body) != crc:
            fail(f"damaged PNG chunk {kind!r}")
        at += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    if header != (SIZE, SIZE, 8, 6, 0, 0, 0):
        fail(f"expected a 32x32 8-bit RGBA non-interlaced PNG, IHDR says {header}")

    stride = SIZE * 4
    raw = zlib.decompress(bytes(idat))
    if len(raw) != SIZE * (stride + 1):
        fail("the PNG image data has the wrong length")
    pixels = bytearray()
    prev = bytearray(stride)
    for y in range(SIZE):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if kind == 0:
                predictor = 0
            elif kind == 1:
                predictor = a
            elif kind == 2:
                predictor = b
            elif kind == 3:
                predictor = (a + b) >> 1
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                predictor = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
            else:
                fail(f"unknown PNG filter {kind} in row {y}")
            line[i] = (line[i] + predictor) & 0xFF
        pixels += line
        prev = line
    return bytes(pixels)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ico", required=True, type=pathlib.Path)
    parser.add_argument("--output", required=True, type=pathlib.Path)
    args = parser.parse_args()

    try:
        pixels = decode_rgba(first_ico_image(args.ico.read_bytes()))
    except (OSError, zlib.error) as e:
        fail(str(e))
    rows = []
    for start in range(0, len(pixels), 16):
        rows.append("    " + ", ".join(f"0x{b:02x}" for b in pixels[start:start + 16]) + ",")
    body = "\n".join(rows)
    out = f"""// Generated at build time by tools/gen_window_icon.py from {args.ico.name}; do not edit.
#include "desktop/window_icon.hpp"

namespace tolvex::config {{
namespace {{
constexpr unsigned char kPixels[] = {{
{body}
}};
}}  // namespace
const std::string_view kWindowIconRgba(reinterpret_cast<const char*>(kPixels), sizeof kPixels);
}}  // namespace tolvex::config
"""
    if not args.output.exists() or args.output.read_text() != out:
        args.output.write_text(out)


if __name__ == "__main__":
    main()
