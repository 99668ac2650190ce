#!/usr/bin/env bash
# Builds the unit and service tests with AddressSanitizer and
# UndefinedBehaviorSanitizer (clang, warnings as errors; the build folder
# scripts/asan-build.sh shares with the fuzz targets) and runs them under
# the sanitizers. The end-to-end tests, the benchmarks and the installed
# layout stay out; so do the redirect module's tests, since the module runs
# inside programs that do not carry the sanitizer runtime. Any report fails
# the run.
#
#   scripts/sanitize.sh            # build and run every such test
#   scripts/sanitize.sh -R cvars   # only the tests whose name matches
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
scripts/setup.sh
scripts/asan-build.sh tw_unit_tests
BUILD_DIR=${TARNWICK_ASAN_BUILD_DIR:-build-asan}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$ROOT/scripts/lsan.supp}
cd "$BUILD_DIR"
# Tests that cross processes get a second try on a loaded machine, as in
# the test command; a real fault fails both.
status=0
ctest --output-on-failure -j "$(nproc)" -LE 'bench|e2e|install' --repeat until-pass:2 "$@" || status=$?
# A sanitizer report fails the run even when the test passed on its retry.
log=Testing/Temporary/LastTest.log
if [ -f "$log" ] && grep -qE "ERROR: (Address|Leak)Sanitizer|runtime error:" "$log"; then
    awk '/^[0-9]+\/[0-9]+ Testing: / { test = $3 }
         /ERROR: (Address|Leak)Sanitizer|runtime error:/ { sub(/==[0-9]+==/, ""); print test ": " $0 }' "$log" | sort -u | head -20 >&2
    echo "sanitize: the sanitizers reported; the whole log is $BUILD_DIR/$log" >&2
    status=1
fi
exit "$status"
