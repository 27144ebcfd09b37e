#!/usr/bin/env bash
# Builds korvelin and its tests and runs every test.
#   ./run-tests.sh                      GCC (or the default c++), Release, in build/
# The build can be chosen through the environment:
#   CXX=clang++ BUILD=build-asan TYPE=Debug SANITIZE=ON ./run-tests.sh
set -euo pipefail
cd "$(dirname "$0")"
./tools/setup.sh   # what the tests need beyond compilers and GoogleTest (gnuplot, valgrind)
BUILD=${BUILD:-build}
TYPE=${TYPE:-Release}
SANITIZE=${SANITIZE:-OFF}
JOBS=${JOBS:-$(nproc)}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE="$TYPE" -DKV_SANITIZE="$SANITIZE" >/dev/null
cmake --build "$BUILD" -j "$JOBS"
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS"
