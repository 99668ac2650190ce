#!/usr/bin/env bash
# Formats every C and C++ file the repository tracks with its .clang-format.
#
#   scripts/format.sh           # rewrites the files in place
#   scripts/format.sh --check   # changes nothing; fails naming each file
#                               # that is not formatted
#   scripts/format.sh FILE...   # only these files
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
files=()
for arg in "$@"; do
    case "$arg" in
    --check) check=1 ;;
    -h|--help) sed -n '2,7p' "$0"; exit 0 ;;
    -*) echo "format: unknown option $arg" >&2; exit 2 ;;
    *) files+=("$arg") ;;
    esac
done

command -v clang-format >/dev/null || { echo "format: clang-format is missing (scripts/setup.sh installs it)" >&2; exit 2; }
if [ ${#files[@]} -eq 0 ]; then
    mapfile -t files < <(git ls-files '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
fi

if [ "$check" -eq 0 ]; then
    printf '%s\0' "${files[@]}" | xargs -0 -r clang-format -i --style=file
    exit 0
fi

# Each file is checked on its own so that its name alone comes back when it
# differs; a name is one short write, whole even from parallel checkers.
mapfile -t unformatted < <(printf '%s\0' "${files[@]}" |
    xargs -0 -r -n 40 -P "$(nproc)" sh -c \
        'for f; do clang-format --style=file --dry-run --Werror "$f" >/dev/null 2>&1 || echo "$f"; done' sh |
    sort)
if [ ${#unformatted[@]} -gt 0 ]; then
    printf 'format: not formatted: %s\n' "${unformatted[@]}" >&2
    echo "format: run scripts/format.sh to fix ${#unformatted[@]} file(s)" >&2
    exit 1
fi
echo "format: all ${#files[@]} files are formatted"
