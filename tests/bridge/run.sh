#!/usr/bin/env bash
# Runs the desktop bridge script's tests in WebKitGTK and in headless Chromium, and the Windows
# engine's page side (transport, page API, opener clicks, bridge) in headless Chromium.
# Installs no system package: scripts/install-deps does that from scripts/packages*.txt. The
# Chromium driver is installed from package-lock.json into the build tree by the test itself.
#   tests/bridge/run.sh [build-dir]    (default: build-bridge)
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$repo/build-bridge}"
cmake -S "$repo" -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j "${TOLVEX_JOBS:-2}" --target bridge_webkit_runner bridge_webkit_channel_runner
ctest --test-dir "$build" -L bridge --output-on-failure
