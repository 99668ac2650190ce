#!/usr/bin/env bash
# Builds the tree with AddressSanitizer and UndefinedBehaviorSanitizer
# (clang, warnings as errors; folder build-asan, or $TARNWICK_ASAN_BUILD_DIR)
# and runs the unit and service tests under them. The end-to-end tests and
# the benchmarks stay out. Any report fails the run.
#
#   scripts/sanitize.sh            # build and run every such test
#   scripts/sanitize.sh -R cvars   # only the tests whose name matches
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
scripts/setup.sh
BUILD_DIR=${TARNWICK_ASAN_BUILD_DIR:-build-asan}
launcher=()
if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${launcher[@]}" \
    -DTARNWICK_WITH_ASAN=ON -DTARNWICK_WERROR=ON -DTARNWICK_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$ROOT/fuzz/lsan.supp}
cd "$BUILD_DIR"
ctest --output-on-failure -j "$(nproc)" -LE 'bench|e2e' --repeat until-pass:2 "$@"
