#!/usr/bin/env bash
# Configures and builds the one clang build with AddressSanitizer and
# UndefinedBehaviorSanitizer (folder build-asan, or $TARNWICK_ASAN_BUILD_DIR)
# that serves both the unit and service tests (scripts/sanitize.sh) and the
# libFuzzer targets (scripts/fuzz.sh): a run of both compiles the tree once.
# Builds only the targets named.
#
#   scripts/asan-build.sh tw_unit_tests tw_fuzz_targets
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
[ $# -gt 0 ] || { echo "asan-build: name the targets to build" >&2; exit 2; }
BUILD_DIR=${TARNWICK_ASAN_BUILD_DIR:-build-asan}
launcher=()
if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${launcher[@]}" \
    -DTARNWICK_WITH_ASAN=ON -DTARNWICK_BUILD_FUZZ=ON -DTARNWICK_BUILD_TESTS=ON -DTARNWICK_BUILD_BENCH=OFF \
    -DTARNWICK_WERROR=ON >/dev/null
build_targets=()
for t in "$@"; do build_targets+=(--target "$t"); done
# The build runs instrumented programs of its own (the picture renderer):
# they get the same leak suppressions as the tests.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$ROOT/scripts/lsan.supp}
cmake --build "$BUILD_DIR" -j "$(nproc)" "${build_targets[@]}"
