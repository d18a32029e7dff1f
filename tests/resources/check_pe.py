#!/usr/bin/env python3
"""Checks the icon group, version information and manifest that app/windows/tolvex.rc puts in a PE.

usage: check_pe.py EXE [--ico FILE] [--manifest FILE] [--self-contained]

Works on any executable that links the resource script (the probe of scripts/check-resources.sh,
or tolvex.exe). With --self-contained it also checks that the program needs no DLL that Windows
does not bring: no C/C++ runtime, thread or dependency library of the build, and no engine loader
as a load-time import (the program loads that itself, so that it can report a missing engine).
Prints every mismatch and exits 1 if there was one.
"""
import argparse
import pathlib
import struct
import sys
import xml.etree.ElementTree as ET

try:
    import pefile
except ImportError:
    sys.exit("check_pe: needs pefile (Debian package python3-pefile)")

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
ICON_GROUP = 32512
LANG_EN_US = 1033
ICON_SIDES = (32, 16, 24, 48, 64, 256)
MACHINE_AMD64 = 0x8664
SUBSYSTEM_WINDOWS_GUI = 2

VERSION_FIXED = {
    "Signature": 0xFEEF04BD,
    "FileVersionMS": 0x00010000,  # 1.0
    "FileVersionLS": 0x00010000,  # .1.0
    "ProductVersionMS": 0x00010000,
    "ProductVersionLS": 0x00010000,
    "FileFlagsMask": 0x3F,
    "FileFlags": 0,
    "FileOS": 0x40004,
    "FileType": 1,
    "FileSubtype": 0,
}
VERSION_STRINGS = {
    b"CompanyName": b"Tolvex",
    b"FileDescription": b"Tolvex",
    b"FileVersion": b"1.0.1",
    b"ProductName": b"Tolvex",
    b"ProductVersion": b"1.0.1",
}
COMMON_CONTROLS = {
    "type": "win32",
    "name": "Microsoft.Windows.Common-Controls",
    "version": "6.0.0.0",
    "processorArchitecture": "*",
    "publicKeyToken": "6595b64144ccf1df",
    "language": "*",
}
ASM = "{urn:schemas-microsoft-com:asm.v1}"
# DLLs of a mingw-w64 build and of the libraries it links, and the engine's loader: a
# self-contained program imports none of them.
FOREIGN_DLL_PREFIXES = ("lib", "zlib", "webview2loader")


class Checker:
    def __init__(self):
        self.failures = 0
        self.passed = 0

    def expect(self, ok, what):
        if ok:
            self.passed += 1
        else:
            self.failures += 1
            print(f"FAIL: {what}")
        return ok


def ico_images(path):
    """(width, height, planes, bits, PNG bytes) of each image of an ICO, in file order."""
    data = path.read_bytes()
    _, _, count = struct.unpack_from("<HHH", data, 0)
    images = []
    for i in range(count):
        w, h, _, _, planes, bits, length, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        images.append((w or 256, h or 256, planes, bits, data[offset:offset + length]))
    return images


def resources(pe):
    """{type id: {resource id: {language id: bytes}}} of the PE's numbered resources."""
    table = {}
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return table
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for item in kind.directory.entries:
            for lang in item.directory.entries:
                entry = lang.data.struct
                data = pe.get_data(entry.OffsetToData, entry.Size)
                key = item.id if item.name is None else str(item.name)
                table.setdefault(kind.id, {}).setdefault(key, {})[lang.id] = data
    return table


def check_icons(c, table, ico):
    expected = ico_images(ico)
    c.expect([(w, h) for w, h, *_ in expected] == [(s, s) for s in ICON_SIDES],
             f"{ico} holds the sizes {ICON_SIDES} in this order")

    groups = table.get(RT_GROUP_ICON, {})
    if not c.expect(list(groups) == [ICON_GROUP], f"one icon group, id {ICON_GROUP} (got {list(groups)})"):
        return
    langs = groups[ICON_GROUP]
    if not c.expect(list(langs) == [LANG_EN_US], f"icon group language {LANG_EN_US} (got {list(langs)})"):
        return
    group = langs[LANG_EN_US]
    reserved, kind, count = struct.unpack_from("<HHH", group, 0)
    c.expect((reserved, kind) == (0, 1), "icon group header is an icon directory")
    c.expect(count == len(ICON_SIDES) and len(group) == 6 + 14 * count,
             f"icon group lists {len(ICON_SIDES)} images (got {count})")

    icons = table.get(RT_ICON, {})
    c.expect(sorted(icons) == list(range(1, len(ICON_SIDES) + 1)),
             f"icon images are ids 1 to {len(ICON_SIDES)} (got {sorted(icons)})")
    for i in range(min(count, len(expected))):
        w, h, colours, _, planes, bits, size, ident = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        side = ICON_SIDES[i]
        where = f"icon group entry {i + 1}"
        c.expect(ident == i + 1, f"{where}: image id {i + 1} (got {ident})")
        c.expect((w or 256, h or 256) == (side, side), f"{where}: {side}x{side} (got {w}x{h})")
        c.expect((planes, bits, colours) == (1, 32, 0), f"{where}: 1 plane, 32 bits (got {planes}, {bits})")
        png = expected[i][4]
        c.expect(size == len(png), f"{where}: {len(png)} bytes like the icon file (got {size})")
        image = icons.get(ident, {})
        c.expect(list(image) == [LANG_EN_US], f"icon image {ident}: language {LANG_EN_US} (got {list(image)})")
        c.expect(image.get(LANG_EN_US) == png, f"icon image {ident}: the PNG of image {i + 1} of {ico.name}")


def check_version(c, pe, table):
    c.expect(list(table.get(RT_VERSION, {})) == [1], "one version resource, id 1")
    fixed = getattr(pe, "VS_FIXEDFILEINFO", None)
    if not c.expect(bool(fixed), "version resource has a fixed part"):
        return
    for name, value in VERSION_FIXED.items():
        got = getattr(fixed[0], name)
        c.expect(got == value, f"version {name} is {value:#x} (got {got:#x})")

    tables, translations = [], []
    for info in (pe.FileInfo[0] if getattr(pe, "FileInfo", None) else []):
        if info.Key == b"StringFileInfo":
            tables += info.StringTable
        elif info.Key == b"VarFileInfo":
            translations += [var.entry for var in info.Var]
    if c.expect(len(tables) == 1, f"one string table (got {len(tables)})"):
        c.expect(tables[0].LangID == b"000004b0", f"string table 000004b0 (got {tables[0].LangID!r})")
        c.expect(tables[0].entries == VERSION_STRINGS, f"version strings (got {tables[0].entries})")
    c.expect(translations == [{b"Translation": "0x0000 0x04b0"}],
             f"translation language 0, code page 1200 (got {translations})")


def check_manifest(c, table, manifest):
    manifests = table.get(RT_MANIFEST, {})
    if not c.expect(list(manifests) == [1], f"one manifest, id 1 (got {list(manifests)})"):
        return
    data = next(iter(manifests[1].values()))
    c.expect(data == manifest.read_bytes(), f"the manifest is {manifest.name}")
    try:
        root = ET.fromstring(data)
    except ET.ParseError as e:
        c.expect(False, f"the manifest is XML ({e})")
        return
    found = root.findall(f"{ASM}dependency/{ASM}dependentAssembly/{ASM}assemblyIdentity")
    c.expect([dict(x.attrib) for x in found] == [COMMON_CONTROLS],
             f"the manifest depends on common controls 6.0.0.0 only (got {[x.attrib for x in found]})")


def check_imports(c, pe):
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"],
                                           pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT"]])
    names = [entry.dll.decode("ascii", "replace").lower()
             for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []) +
             getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", [])]
    c.expect("kernel32.dll" in names, f"imports read (kernel32.dll among {names})")
    foreign = [n for n in names if n.startswith(FOREIGN_DLL_PREFIXES)]
    c.expect(not foreign, f"imports only DLLs that Windows brings (got {foreign})")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("exe", type=pathlib.Path)
    parser.add_argument("--ico", type=pathlib.Path, default=ROOT / "app/icons/icon.ico")
    parser.add_argument("--manifest", type=pathlib.Path, default=ROOT / "app/windows/tolvex.manifest")
    parser.add_argument("--self-contained", action="store_true",
                        help="also check that the program needs no DLL beside it")
    args = parser.parse_args()

    pe = pefile.PE(str(args.exe))
    c = Checker()
    c.expect(pe.FILE_HEADER.Machine == MACHINE_AMD64, "x86-64 executable")
    c.expect(pe.OPTIONAL_HEADER.Subsystem == SUBSYSTEM_WINDOWS_GUI, "GUI subsystem")
    table = resources(pe)
    check_icons(c, table, args.ico)
    check_version(c, pe, table)
    check_manifest(c, table, args.manifest)
    if args.self_contained:
        check_imports(c, pe)
    if c.failures:
        sys.exit(f"check_pe: {args.exe.name}: {c.failures} of {c.passed + c.failures} checks failed")
    print(f"check_pe: {args.exe.name}: all {c.passed} checks hold")


if __name__ == "__main__":
    main()
