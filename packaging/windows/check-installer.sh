#!/usr/bin/env bash
# Runs the Windows installer silently under wine in a prefix of its own and checks what it leaves:
# the program (the very file built), the uninstaller, the Start-menu shortcut to the program with
# its icon, the uninstall entry under HKCU; then runs the uninstaller and checks all of it is gone.
#
# Usage: packaging/windows/check-installer.sh INSTALLER PROGRAM VERSION
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: check-installer.sh INSTALLER PROGRAM VERSION" >&2; exit 2; }
installer="$(readlink -f "$1")"
program="$(readlink -f "$2")"
version="$3"
[ -f "$installer" ] || { echo "check-installer: no installer at $1" >&2; exit 1; }
[ -f "$program" ] || { echo "check-installer: no program at $2" >&2; exit 1; }

run="$(mktemp -d /tmp/tolvex-installer.XXXXXX)"
export WINEPREFIX="$run/prefix" HOME="$run/home" WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all
mkdir -p "$HOME"
finish() {
    wineserver -k 2>/dev/null || true  # this prefix's server only
    rm -rf "$run"
}
trap finish EXIT
unset DISPLAY WAYLAND_DISPLAY

# Every wine step under one X server; the checks read the prefix from here afterwards.
cat >"$run/steps.sh" <<'EOF'
set -eu
wineboot -i
wineserver -w
wine "$INSTALLER" /S
wineserver -w
wine reg export 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tolvex' "$RUN/uninstall-key.reg"
wineserver -w
wine cmd /c "echo %LOCALAPPDATA%" >"$RUN/localappdata.txt"
wineserver -w
dir="$(winepath -u "$(tr -d '\r\n' <"$RUN/localappdata.txt")\\Programs\\Tolvex" 2>/dev/null)"
echo "$dir" >"$RUN/install-dir.txt"
cp -a "$dir" "$RUN/installed" 2>/dev/null || true
for menu in "$WINEPREFIX"/drive_c/users/*/AppData/Roaming/Microsoft/Windows/"Start Menu"/Programs; do
    echo "$menu" >"$RUN/programs-dir.txt"
    cp -a "$menu" "$RUN/programs"
done
# The uninstaller copies itself elsewhere and runs from there: wait for every process.
wine "$dir/uninstall.exe" /S
wineserver -w
if wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tolvex' >/dev/null 2>&1; then
    echo present >"$RUN/key-after-uninstall.txt"
fi
wineserver -w
EOF
INSTALLER="$installer" RUN="$run" xvfb-run -a -n $((100 + RANDOM % 800)) bash "$run/steps.sh" \
    >"$run/steps.log" 2>&1 || {
    cat "$run/steps.log" >&2
    echo "check-installer: a wine step failed" >&2
    exit 1
}

python3 - "$run" "$program" "$version" <<'EOF'
import pathlib
import sys

run, program, version = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]), sys.argv[3]
failures = []


def expect(ok, what):
    if not ok:
        failures.append(what)


installed = run / "installed"
install_dir = pathlib.Path((run / "install-dir.txt").read_text().strip())
expect(install_dir.parts[-3:] == ("Local", "Programs", "Tolvex"),
       f"installed under %LOCALAPPDATA%\\Programs\\Tolvex (got {install_dir})")
exe = installed / "tolvex.exe"
expect(exe.is_file() and exe.read_bytes() == program.read_bytes(),
       "tolvex.exe is installed and is the program that was built")
expect((installed / "uninstall.exe").is_file(), "the uninstaller is installed")

shortcut = run / "programs" / "Tolvex.lnk"
if shortcut.is_file():
    data = shortcut.read_bytes()
    expect(data[:4] == b"\x4c\x00\x00\x00", "Tolvex.lnk is a shell link")
    # The icon location is kept as UTF-16 text; the target path is in the link either way.
    target = "\\programs\\tolvex\\tolvex.exe"
    text = data.decode("utf-16-le", errors="ignore").lower() + data.decode("latin-1").lower()
    expect(target in text, "the shortcut points at the installed tolvex.exe")
    flags = int.from_bytes(data[20:24], "little")
    expect(flags & 0x40, "the shortcut names an icon location (HasIconLocation)")
else:
    failures.append("a Start-menu shortcut Tolvex.lnk for the user")

key = (run / "uninstall-key.reg").read_bytes()
key = key.decode("utf-16") if key[:2] in (b"\xff\xfe", b"\xfe\xff") else key.decode("latin-1")
for name, value in (("DisplayName", "Tolvex"), ("DisplayVersion", version), ("Publisher", "Tolvex")):
    expect(f'"{name}"="{value}"' in key, f"the uninstall entry has {name} = {value}")
expect('"UninstallString"="\\"' in key and 'uninstall.exe\\""' in key,
       "the uninstall entry has a quoted UninstallString")
expect("DisplayIcon" in key and "tolvex.exe,0" in key, "the uninstall entry shows the program's icon")

expect(not (run / "key-after-uninstall.txt").exists(), "the uninstaller removes the uninstall entry")
expect(not install_dir.exists(), f"the uninstaller removes {install_dir}")
programs = pathlib.Path((run / "programs-dir.txt").read_text().strip())
expect(not (programs / "Tolvex.lnk").exists(), "the uninstaller removes the shortcut")
if failures:
    for f in failures:
        print("FAIL:", f)
    sys.exit(f"check-installer: {len(failures)} problems")
print("check-installer: installed, shortcut and uninstall entry in place; uninstalled cleanly")
EOF
