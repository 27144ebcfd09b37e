#!/usr/bin/env bash
# Regenerates the expected files of the golden tests from the current build (Release, build/).
# Review the result with git diff before committing it.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target korvelin driver_test
KV_REGENERATE=1 ./build/driver_test --gtest_filter='Arrays/GoldenTest.*'
git status --short testdata/golden
