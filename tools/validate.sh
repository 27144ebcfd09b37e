#!/usr/bin/env bash
# Writes docs/validation.md: the library's mutual impedances against the published
# induced-EMF formulas, and arrays against the NEC-2 engine nec2c. About a quarter of a
# minute on a machine of several cores.
#   tools/validate.sh            builds in build/ (or $BUILD) and replaces docs/validation.md
set -euo pipefail
cd "$(dirname "$0")/.."
./tools/setup.sh
BUILD=${BUILD:-build}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target korvelin-validate
# The report takes its name only when complete.
"$BUILD/korvelin-validate" > docs/validation.md.tmp
mv docs/validation.md.tmp docs/validation.md
echo "docs/validation.md written"
