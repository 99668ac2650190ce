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
cd "$BUILD_DIR"

# Every report goes to a file of its own, named by the program: a service
# or helper that a test starts and whose output it keeps to itself (shown
# only when the test fails, if at all) reports there too.
reports=$(pwd)/sanitizer-reports
rm -rf "$reports"
mkdir -p "$reports"
to_files=log_path=$reports/report:log_exe_name=1
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1}:$to_files
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}:$to_files
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$ROOT/scripts/lsan.supp}
# Tests that cross processes get a second try on a loaded machine, as in
# the test command; a real fault fails both.
status=0
ctest --output-on-failure -j "$(nproc)" -LE 'bench|e2e|install' --repeat until-pass:2 "$@" || status=$?
# A report fails the run even when the test passed (on its retry, or with
# the reporting program's failure unseen). A file with only the table of
# suppressions used is no report.
mapfile -t reported < <(grep -lE "ERROR: [A-Za-z]+Sanitizer|runtime error:" "$reports"/* 2>/dev/null || true)
if [ ${#reported[@]} -gt 0 ]; then
    for file in "${reported[@]}"; do
        echo "--- ${file##*/}"
        grep -m1 -E "ERROR: [A-Za-z]+Sanitizer|runtime error:" "$file"
        grep -m8 -E "^ +#[0-9]+ " "$file"
    done | head -100 >&2
    echo "sanitize: the sanitizers reported; the reports are in $reports" >&2
    status=1
fi
exit "$status"
