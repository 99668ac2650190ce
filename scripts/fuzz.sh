#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (in the sanitizer build folder
# scripts/asan-build.sh shares with scripts/sanitize.sh) and runs each for a
# bounded time on its corpus.
#
#   scripts/fuzz.sh                     # every target, 60 s each
#   scripts/fuzz.sh --time 300 settings # one target, 5 minutes
#   scripts/fuzz.sh --ci                # every target briefly (10 s), for CI
#   FUZZ_SECONDS=20 scripts/fuzz.sh
#
# Every input under fuzz/regressions/<target>/ is run first and must pass.
# The committed corpus fuzz/corpus/<target>/ stays small: new inputs go to
# a working corpus in the build folder. A crash is copied to
# fuzz/regressions/<target>/ and the script fails.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

TARGETS_ALL=(serverlist settings rules probereply statblock)
seconds=${FUZZ_SECONDS:-60}
targets=()
while [ $# -gt 0 ]; do
    case "$1" in
    --ci) seconds=${FUZZ_SECONDS:-10} ;;
    --time) seconds=$2; shift ;;
    --time=*) seconds=${1#--time=} ;;
    -h|--help) sed -n '2,14p' "$0"; exit 0 ;;
    -*) echo "fuzz: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1") ;;
    esac
    shift
done
[ ${#targets[@]} -eq 0 ] && targets=("${TARGETS_ALL[@]}")
case "$seconds" in ''|*[!0-9]*) echo "fuzz: the time must be whole seconds" >&2; exit 2 ;; esac

scripts/setup.sh
BUILD_DIR=${TARNWICK_ASAN_BUILD_DIR:-build-asan}
build_targets=()
for t in "${targets[@]}"; do build_targets+=("fuzz_$t"); done
mkdir -p "$BUILD_DIR"
if ! scripts/asan-build.sh "${build_targets[@]}" >"$BUILD_DIR/fuzz-build.log" 2>&1; then
    grep -E "error|Error" "$BUILD_DIR/fuzz-build.log" | head -30 >&2
    echo "fuzz: the build failed; see $BUILD_DIR/fuzz-build.log" >&2
    exit 1
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$ROOT/scripts/lsan.supp}
export QT_QPA_PLATFORM=offscreen

failed=()
for t in "${targets[@]}"; do
    binary="$BUILD_DIR/fuzz/fuzz_$t"
    [ -x "$binary" ] || { echo "fuzz: no target named $t" >&2; exit 2; }
    regressions="fuzz/regressions/$t"
    work="$BUILD_DIR/fuzz-work/$t"
    mkdir -p "$work/corpus" "$work/artifacts"

    if compgen -G "$regressions/*" >/dev/null; then
        echo "== $t: regression inputs"
        still=0
        : >"$work/regressions.log"
        for input in "$regressions"/*; do
            if ! "$binary" "$input" >>"$work/regressions.log" 2>&1; then
                echo "fuzz: $t still fails on $input" >&2
                still=1
            fi
        done
        if [ "$still" -ne 0 ]; then
            grep -E "FUZZ_CHECK|ERROR: AddressSanitizer|runtime error" "$work/regressions.log" | sort -u | head -10 >&2 || true
            echo "fuzz: the whole report is in $work/regressions.log" >&2
            failed+=("$t (regression)")
            continue
        fi
    fi

    echo "== $t: fuzzing for ${seconds}s"
    dict=()
    case "$t" in serverlist|settings) dict=(-dict="fuzz/dict/xml.dict") ;; esac
    status=0
    "$binary" "${dict[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 -max_len=8192 \
        -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
        "$work/corpus" "fuzz/corpus/$t" >"$work/fuzz.log" 2>&1 || status=$?
    grep -E "^stat::number_of_executed_units|^#[0-9]+ +DONE" "$work/fuzz.log" | tail -2 || true
    if [ "$status" -ne 0 ]; then
        mkdir -p "$regressions"
        for artifact in "$work/artifacts"/*; do
            [ -f "$artifact" ] || continue
            cp "$artifact" "$regressions/"
            echo "fuzz: $t found $(basename "$artifact"), kept in $regressions/ (commit it)" >&2
        done
        grep -E "ERROR|FUZZ_CHECK|runtime error|#[0-9]+ 0x" "$work/fuzz.log" | head -20 >&2 || true
        echo "fuzz: the whole report is in $work/fuzz.log" >&2
        failed+=("$t")
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz: findings in: ${failed[*]}" >&2
    exit 1
fi
echo "fuzz: nothing found (${targets[*]}; ${seconds}s each)"
