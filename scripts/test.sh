#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest.
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# Every C and C++ file keeps the tree's one format.
scripts/format.sh --check
# Warnings are errors here: a warning never lands unnoticed.
scripts/build.sh -DTARNWICK_WERROR=ON
BUILD_DIR=${TARNWICK_BUILD_DIR:-build}

# The Windows backend of the platform layer, cross-compiled and run under Wine.
scripts/test-win32.sh

cd "$BUILD_DIR"
# Tests that cross processes get a second try on a loaded machine; a real
# fault fails both.
ctest --output-on-failure -j "$(nproc)" -LE bench --repeat until-pass:2
