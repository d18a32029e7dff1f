#!/usr/bin/env bash
# Builds the Debian package in a configured build folder, unpacks it into a temporary root and
# checks that the program, the desktop entry, the AppStream metadata and the icons land.
# Usage: scripts/check-package.sh [BUILD_DIR]   (the .deb is left in BUILD_DIR/package)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build/dev}" && pwd)"
[ -f "$build/CPackConfig.cmake" ] || { echo "check-package: configure $build first"; exit 1; }

cmake --build "$build" --target tolvex_package_files
out="$build/package"
rm -rf "$out"
mkdir -p "$out"
if ! (cd "$build" && cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1); then
    cat "$out/cpack.log"
    exit 1
fi
debs=("$out"/tolvex_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "check-package: expected one tolvex .deb"; exit 1; }
deb="${debs[0]}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
tmp="$work/root"
dpkg-deb -x "$deb" "$tmp"

status=0
fail() {
    echo "check-package: $*"
    status=1
}

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tolvex ] || fail "package name is '$(field Package)'"
[ "$(field Version)" = 1.0.1 ] || fail "version is '$(field Version)'"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "architecture is '$(field Architecture)'"
depends="$(field Depends)"
for dep in libwebkit2gtk-4.1-0 libcurl4 libbrotli1 libidn2-0; do
    grep -Eq "(^|, )$dep( |,|$)" <<<"$depends" || fail "Depends lacks $dep: $depends"
done

# The program is there as soon as the build makes it.
if [ -x "$build/tolvex" ]; then
    [ -x "$tmp/usr/bin/tolvex" ] || fail "usr/bin/tolvex missing although the build made it"
else
    echo "check-package: note: $build has no tolvex program yet; checked the rest"
fi

share="$tmp/usr/share"
desktop="$share/applications/com.tolvex.app.desktop"
metainfo="$share/metainfo/com.tolvex.app.metainfo.xml"
cmp -s "$desktop" "$root/packaging/linux/com.tolvex.app.desktop" || fail "desktop entry missing or changed"
cmp -s "$metainfo" "$root/packaging/linux/com.tolvex.app.metainfo.xml" || fail "metainfo missing or changed"
if [ -f "$desktop" ]; then
    desktop-file-validate "$desktop" || fail "desktop-file-validate rejects the desktop entry"
    grep -qx 'Exec=tolvex' "$desktop" || fail "desktop entry does not start tolvex"
    grep -qx 'Icon=com.tolvex.app' "$desktop" || fail "desktop entry does not name the themed icon"
fi
if [ -f "$metainfo" ]; then
    appstreamcli validate --no-net "$metainfo" >"$work/appstream.log" 2>&1 ||
        { cat "$work/appstream.log"; fail "appstreamcli rejects the metadata"; }
fi

hicolor="$share/icons/hicolor"
cmp -s "$hicolor/scalable/apps/com.tolvex.app.svg" "$root/app/icons/tolvex.svg" ||
    fail "scalable icon missing or changed"
cmp -s "$hicolor/32x32/apps/com.tolvex.app.png" "$root/app/icons/32x32.png" || fail "32x32 icon differs"
cmp -s "$hicolor/128x128/apps/com.tolvex.app.png" "$root/app/icons/128x128.png" || fail "128x128 icon differs"
cmp -s "$hicolor/256x256/apps/com.tolvex.app.png" "$root/app/icons/128x128@2x.png" || fail "256x256 icon differs"
for side in 16 24 32 48 64 128 256; do
    png="$hicolor/${side}x${side}/apps/com.tolvex.app.png"
    python3 - "$png" "$side" <<'PY' || fail "${side}x${side} icon missing or not a ${side}x${side} RGBA PNG"
import struct, sys
data = open(sys.argv[1], "rb").read()
side = int(sys.argv[2])
ok = data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR"
ok = ok and struct.unpack(">IIBB", data[16:26]) == (side, side, 8, 6)
sys.exit(0 if ok else 1)
PY
done

# Nothing may land outside /usr (a stray install rule would).
outside="$(cd "$tmp" && find . -mindepth 1 -maxdepth 1 ! -name usr)"
[ -z "$outside" ] || fail "files outside /usr: $outside"

if [ "$status" -eq 0 ]; then
    echo "check-package: $(basename "$deb") installs its files"
    (cd "$tmp" && find . -type f | sort | sed 's|^\.|    |')
fi
exit "$status"
