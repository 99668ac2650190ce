#!/usr/bin/env bash
# Configures and builds Tarnwick into build/ (or $TARNWICK_BUILD_DIR).
# Uses ccache when it is installed, so rebuilds of several checkouts share work.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${TARNWICK_BUILD_DIR:-build}
launcher=()
if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE:-RelWithDebInfo} "${launcher[@]}" "$@" >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)"
