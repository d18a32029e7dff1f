#!/usr/bin/env python3
"""Renders every icon file from the vector master, byte for byte the same on every run.

rsvg-convert draws each size. Its PNG is decoded and written again here with fixed settings and no
ancillary chunks (the text and time chunks it may add would change the bytes between runs), and the
ICO and ICNS containers are laid out here so that their order and headers are exact.

    tools/make_icons.py [--svg FILE] [--output-dir DIR]     render the icon files (into app/icons)
    tools/make_icons.py --unpack-ico FILE --output-dir DIR  write each image of an ICO as NxN.png
"""
import argparse
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

ROOT = pathlib.Path(__file__).resolve().parent.parent
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"

# The order of the ICO images is part of the product: the first one is also the window icon.
ICO_SIZES = (32, 16, 24, 48, 64, 256)
PNG_FILES = (("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256))
# PNG-stored ICNS members: the 1x sizes and their 2x twins.
ICNS_MEMBERS = (
    (b"icp4", 16), (b"icp5", 32), (b"ic11", 32), (b"icp6", 64), (b"ic12", 64),
    (b"ic07", 128), (b"ic08", 256), (b"ic13", 256), (b"ic09", 512), (b"ic14", 512),
)


class IconError(Exception):
    pass


def png_chunks(data):
    if not data.startswith(PNG_SIGNATURE):
        raise IconError("not a PNG file")
    at = len(PNG_SIGNATURE)
    while at < len(data):
        if at + 12 > len(data):
            raise IconError("truncated PNG chunk")
        (length,) = struct.unpack(">I", data[at:at + 4])
        kind = data[at + 4:at + 8]
        body = data[at + 8:at + 8 + length]
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        if len(body) != length or zlib.crc32(kind + body) != crc:
            raise IconError(f"damaged PNG chunk {kind!r}")
        yield kind, body
        at += 12 + length
        if kind == b"IEND":
            return
    raise IconError("PNG without IEND")


def unfilter(raw, width, height, bpp):
    stride = width * bpp
    if len(raw) != height * (stride + 1):
        raise IconError("PNG image data has the wrong length")
    rows = []
    prev = bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind = raw[start]
        line = bytearray(raw[start + 1:start + 1 + stride])
        if kind == 1:
            for i in range(bpp, stride):
                line[i] = (line[i] + line[i - bpp]) & 0xFF
        elif kind == 2:
            for i in range(stride):
                line[i] = (line[i] + prev[i]) & 0xFF
        elif kind == 3:
            for i in range(stride):
                left = line[i - bpp] if i >= bpp else 0
                line[i] = (line[i] + ((left + prev[i]) >> 1)) & 0xFF
        elif kind == 4:
            for i in range(stride):
                a = line[i - bpp] if i >= bpp else 0
                b = prev[i]
                c = prev[i - bpp] if i >= bpp else 0
                line[i] = (line[i] + paeth(a, b, c)) & 0xFF
        elif kind != 0:
            raise IconError(f"unknown PNG filter {kind}")
        rows.append(bytes(line))
        prev = line
    return rows


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def decode_png(data):
    """Returns (width, height, RGBA rows) of an 8-bit RGB or RGBA, non-interlaced PNG."""
    header = None
    idat = bytearray()
    for kind, body in png_chunks(data):
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
    if header is None:
        raise IconError("PNG without IHDR")
    width, height, depth, colour, compression, filtering, interlace = header
    if depth != 8 or colour not in (2, 6) or compression or filtering or interlace:
        raise IconError(f"unsupported PNG form (depth {depth}, colour type {colour}, "
                        f"interlace {interlace}); expected 8-bit RGB or RGBA, not interlaced")
    bpp = 4 if colour == 6 else 3
    rows = unfilter(zlib.decompress(bytes(idat)), width, height, bpp)
    if bpp == 3:
        rows = [b"".join(row[i:i + 3] + b"\xff" for i in range(0, len(row), 3)) for row in rows]
    return width, height, rows


def filter_row(kind, line, prev, bpp):
    if kind == 0:
        return bytes(line)
    out = bytearray(len(line))
    for i in range(len(line)):
        a = line[i - bpp] if i >= bpp else 0
        b = prev[i]
        if kind == 1:
            predictor = a
        elif kind == 2:
            predictor = b
        elif kind == 3:
            predictor = (a + b) >> 1
        else:
            predictor = paeth(a, b, prev[i - bpp] if i >= bpp else 0)
        out[i] = (line[i] - predictor) & 0xFF
    return bytes(out)


def encode_png(width, height, rows):
    """Writes RGBA rows as a PNG with IHDR, one IDAT and IEND only.

    Each row takes the filter with the smallest sum of signed residuals (ties to the lower type),
    so the choice, like zlib at level 9, depends on the pixels alone.
    """
    bpp = 4
    prev = bytes(width * bpp)
    raw = bytearray()
    for line in rows:
        best = None
        for kind in range(5):
            candidate = filter_row(kind, line, prev, bpp)
            cost = sum(v if v < 128 else 256 - v for v in candidate)
            if best is None or cost < best[0]:
                best = (cost, kind, candidate)
        raw.append(best[1])
        raw += best[2]
        prev = line

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    ihdr = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (PNG_SIGNATURE + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
            + chunk(b"IEND", b""))


def render(svg, size, workdir):
    rsvg = shutil.which("rsvg-convert")
    if rsvg is None:
        raise IconError("rsvg-convert not found (Debian package librsvg2-bin)")
    out = workdir / f"{size}.png"
    subprocess.run([rsvg, "--width", str(size), "--height", str(size), "--format", "png",
                    "--output", str(out), str(svg)], check=True)
    width, height, rows = decode_png(out.read_bytes())
    if (width, height) != (size, size):
        raise IconError(f"rsvg-convert drew {width}x{height} for {size}x{size}")
    # The design is an opaque square: a transparent pixel means the master lost its background.
    if any(row[i] != 0xFF for row in rows for i in range(3, len(row), 4)):
        raise IconError(f"the {size}x{size} rendering is not opaque")
    return encode_png(width, height, rows)


def ico(images):
    """An ICO of PNG-stored 32-bit images, in the given order, data right after the directory."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries = bytearray()
    for size, png in images:
        side = 0 if size == 256 else size  # 0 stands for 256 in the one-byte fields
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(png), offset)
        offset += len(png)
    return header + bytes(entries) + b"".join(png for _, png in images)


def icns(members):
    body = b"".join(kind + struct.pack(">I", 8 + len(png)) + png for kind, png in members)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def make_all(svg, output_dir):
    sizes = sorted(set(ICO_SIZES) | {s for _, s in PNG_FILES} | {s for _, s in ICNS_MEMBERS})
    with tempfile.TemporaryDirectory() as tmp:
        pngs = {size: render(svg, size, pathlib.Path(tmp)) for size in sizes}
    files = {name: pngs[size] for name, size in PNG_FILES}
    files["icon.ico"] = ico([(size, pngs[size]) for size in ICO_SIZES])
    files["icon.icns"] = icns([(kind, pngs[size]) for kind, size in ICNS_MEMBERS])
    output_dir.mkdir(parents=True, exist_ok=True)
    for name, data in files.items():
        path = output_dir / name
        if not path.exists() or path.read_bytes() != data:
            path.write_bytes(data)


def unpack_ico(path, output_dir):
    data = path.read_bytes()
    reserved, kind, count = struct.unpack("<HHH", data[:6])
    if reserved != 0 or kind != 1:
        raise IconError(f"{path} is not an icon file")
    output_dir.mkdir(parents=True, exist_ok=True)
    for index in range(count):
        width, height, _, _, _, _, length, offset = struct.unpack(
            "<BBBBHHII", data[6 + 16 * index:22 + 16 * index])
        png = data[offset:offset + length]
        if len(png) != length or not png.startswith(PNG_SIGNATURE):
            raise IconError(f"image {index} of {path} is not a stored PNG")
        width, height = width or 256, height or 256
        target = output_dir / f"{width}x{height}.png"
        if not target.exists() or target.read_bytes() != png:
            target.write_bytes(png)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--svg", type=pathlib.Path, default=ROOT / "app/icons/tolvex.svg")
    parser.add_argument("--output-dir", type=pathlib.Path, default=ROOT / "app/icons")
    parser.add_argument("--unpack-ico", type=pathlib.Path, metavar="FILE")
    args = parser.parse_args()
    try:
        if args.unpack_ico:
            unpack_ico(args.unpack_ico, args.output_dir)
        else:
            make_all(args.svg, args.output_dir)
    except (IconError, OSError, subprocess.CalledProcessError, zlib.error, struct.error) as e:
        sys.exit(f"make_icons: {e}")


if __name__ == "__main__":
    main()
