#!/usr/bin/env bash
# Builds the Windows backend of the platform layer and its tests with
# mingw-w64 (scripts/build-win32.sh) and runs them through CTest under Wine.
# Wine gets a prefix of its own in the build folder and a virtual display
# (Xvfb), since it gives top-level windows only to processes that have one.
# Exits non-zero on any failure; lists the checks Wine cannot make.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${TARNWICK_WIN32_BUILD_DIR:-build-win32}
export TARNWICK_WIN32_BUILD_DIR=$BUILD_DIR

began=$SECONDS
scripts/build-win32.sh
built=$SECONDS

for tool in wine xvfb-run; do
    if ! command -v "$tool" >/dev/null; then
        echo "test-win32: $tool is missing (packages wine64, wine, xvfb; scripts/setup.sh installs them)" >&2
        exit 1
    fi
done

cd "$BUILD_DIR"
status=0
# Tests that cross processes get a second try on a loaded machine, as in
# the native run; a real fault fails both.
xvfb-run -a -s "-screen 0 1024x768x24" ctest --output-on-failure -j "$(nproc)" --repeat until-pass:2 || status=$?

skipped=$(grep -h '^SKIP ' Testing/Temporary/LastTest.log 2>/dev/null | sort -u || true)
if [ -n "$skipped" ]; then
    echo "Skipped under Wine:"
    echo "$skipped" | sed 's/^/  /'
fi
echo "test-win32: build $((built - began)) s, tests under Wine $((SECONDS - built)) s"
exit $status
