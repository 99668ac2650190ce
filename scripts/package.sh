#!/usr/bin/env bash
# Builds the Debian package from a Release build of its own (build-release/,
# or $TARNWICK_RELEASE_DIR): optimised programs, stripped when packed.
# Prints the path of the .deb.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${TARNWICK_RELEASE_DIR:-build-release}
CMAKE_BUILD_TYPE=Release TARNWICK_BUILD_DIR="$BUILD_DIR" scripts/build.sh
(cd "$BUILD_DIR" && cpack -G DEB >/dev/null)
ls "$BUILD_DIR"/tarnwick_*.deb
