#!/usr/bin/env bash
# Installs what is missing, builds, and starts Tarnwick.
# Without a display it runs under a virtual one (xvfb-run).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
BIN=${TARNWICK_BUILD_DIR:-build}/bin
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "run: no display found, starting under xvfb-run"
    exec xvfb-run -a -s "-screen 0 1280x1024x24" "$BIN/tarnwick"
fi
exec "$BIN/tarnwick"
