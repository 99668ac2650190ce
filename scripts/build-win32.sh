#!/usr/bin/env bash
# Cross-compiles the platform layer and its tests for Windows with mingw-w64.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${TARNWICK_WIN32_BUILD_DIR:-build-win32}
cmake -S platform -B "$BUILD_DIR" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)"
