#!/usr/bin/env bash
# Cross-compiles the platform layer (Win32 backend) and its tests for Windows
# with mingw-w64, into build-win32/ (or $TARNWICK_WIN32_BUILD_DIR). The test
# executables land in <build>/tests.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${TARNWICK_WIN32_BUILD_DIR:-build-win32}
for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-windres; do
    if ! command -v "$tool" >/dev/null; then
        echo "build-win32: $tool is missing (package g++-mingw-w64-x86-64; scripts/setup.sh installs it)" >&2
        exit 1
    fi
done
cmake -S platform -B "$BUILD_DIR" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE:-RelWithDebInfo} >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)"
