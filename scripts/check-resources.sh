#!/usr/bin/env bash
# Compiles app/windows/tolvex.rc with mingw-w64, links it into a small GUI program and reads every
# resource field back from the PE (tests/resources/check_pe.py). Given the Windows program too, it
# reads the same fields from it, and checks that it needs no DLL beside it.
# Usage: scripts/check-resources.sh [BUILD_DIR [TOLVEX_EXE]]
#        (the probe is left in BUILD_DIR/resource-check; TOLVEX_EXE is e.g. build/windows/tolvex.exe)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/dev}"
program="${2:-}"
if [ -n "$program" ] && [ ! -f "$program" ]; then
    echo "check-resources: $program does not exist (cmake --build --preset windows)"
    exit 1
fi
out="$build/resource-check"
mkdir -p "$out"

windres=x86_64-w64-mingw32-windres
cc=x86_64-w64-mingw32-gcc
for tool in "$windres" "$cc"; do
    command -v "$tool" >/dev/null || { echo "check-resources: $tool not found (mingw-w64)"; exit 1; }
done

# pefile comes from Debian's python3-pefile, which only the system interpreter sees.
python=""
for candidate in python3 /usr/bin/python3; do
    if "$candidate" -c 'import pefile' 2>/dev/null; then
        python="$candidate"
        break
    fi
done
[ -n "$python" ] || { echo "check-resources: no python3 with pefile (python3-pefile)"; exit 1; }

"$windres" --input-format=rc --output-format=coff -I "$root/app/windows" \
    -o "$out/tolvex_res.o" "$root/app/windows/tolvex.rc"
"$cc" -O2 -Wall -Wextra -Werror -mwindows -o "$out/resource_probe.exe" \
    "$root/tests/resources/resource_probe.c" "$out/tolvex_res.o"
"$python" "$root/tests/resources/check_pe.py" "$out/resource_probe.exe"
if [ -n "$program" ]; then
    "$python" "$root/tests/resources/check_pe.py" --self-contained "$program"
fi
