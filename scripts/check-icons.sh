#!/usr/bin/env bash
# Renders the icons again from app/icons/tolvex.svg into a temporary folder and fails on any byte
# that differs from the committed files. The optional build-folder argument is not used.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

python3 "$root/tools/make_icons.py" --svg "$root/app/icons/tolvex.svg" --output-dir "$tmp"

status=0
for name in 32x32.png 128x128.png 128x128@2x.png icon.icns icon.ico; do
    if [ ! -f "$tmp/$name" ]; then
        echo "check-icons: the script did not write $name"
        status=1
    elif ! cmp -s "$tmp/$name" "$root/app/icons/$name"; then
        echo "check-icons: app/icons/$name differs from a fresh rendering (run tools/make_icons.py)"
        status=1
    fi
done

# A reader of its own: the ICNS container must list every member.
listing="$(icns2png -l "$root/app/icons/icon.icns" 2>/dev/null)"
if ! grep -q '10 elements total' <<<"$listing" ||
    ! grep -q "'ic08' 256x256 32-bit" <<<"$listing" ||
    ! grep -q "'ic09' 512x512 32-bit" <<<"$listing"; then
    echo "check-icons: icns2png does not read app/icons/icon.icns as expected:"
    echo "$listing"
    status=1
fi

[ "$status" -eq 0 ] && echo "check-icons: the icon files match their master"
exit "$status"
