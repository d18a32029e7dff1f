#!/usr/bin/env python3
"""Writes the RGBA pixels (rows top to bottom) of one PNG-stored image of an ICO file to stdout.

A reader of its own for the tests, kept apart from the build-time decoder it checks.
usage: ico_pixels.py ICO INDEX
"""
import struct
import sys
import zlib


def main():
    data = open(sys.argv[1], "rb").read()
    index = int(sys.argv[2])
    _, _, count = struct.unpack_from("<HHH", data, 0)
    if not 0 <= index < count:
        sys.exit(f"ico_pixels: no image {index} among {count}")
    length, offset = struct.unpack_from("<II", data, 6 + 16 * index + 8)
    png = data[offset:offset + length]
    if png[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit("ico_pixels: the image is not a PNG")

    chunks = {}
    at = 8
    while at < len(png):
        (size,) = struct.unpack_from(">I", png, at)
        chunks.setdefault(png[at + 4:at + 8], []).append(png[at + 8:at + 8 + size])
        at += 12 + size
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunks[b"IHDR"][0])
    if depth != 8 or colour != 6 or interlace != 0:
        sys.exit("ico_pixels: only 8-bit RGBA non-interlaced images are read")
    raw = zlib.decompress(b"".join(chunks[b"IDAT"]))

    stride = width * 4
    out = bytearray()
    above = bytes(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        cur = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            left = cur[x - 4] if x >= 4 else 0
            up = above[x]
            corner = above[x - 4] if x >= 4 else 0
            guess = {
                0: lambda: 0,
                1: lambda: left,
                2: lambda: up,
                3: lambda: (left + up) // 2,
                4: lambda: min((abs(up - corner), 0, left), (abs(left - corner), 1, up),
                               (abs(left + up - 2 * corner), 2, corner))[2],
            }[kind]()
            cur[x] = (cur[x] + guess) % 256
        out += cur
        above = bytes(cur)
    sys.stdout.buffer.write(out)


if __name__ == "__main__":
    main()
