#!/usr/bin/env bash
# Writes docs/validation.md: the library's mutual impedances against the published
# induced-EMF formulas, arrays against the NEC-2 engine nec2c, and antennas over ground
# against nec2c with the same ground cards, the segment model against nec2c, the dipole
# model and published measurements, and the published decks of testdata/decks run by
# korvelin-nec and nec2c. About a minute on a machine of several cores.
#   tools/validate.sh            builds in build/ (or $BUILD) and replaces docs/validation.md
set -euo pipefail
cd "$(dirname "$0")/.."
./tools/setup.sh
BUILD=${BUILD:-build}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target korvelin-validate korvelin-ground-validation \
  korvelin-segment-validation korvelin-deck-validation korvelin-nec
# The report takes its name only when complete.
{
  "$BUILD/korvelin-validate"
  echo
  "$BUILD/korvelin-ground-validation"
  echo
  "$BUILD/korvelin-segment-validation"
  echo
  "$BUILD/korvelin-deck-validation" "$BUILD/korvelin-nec" testdata/decks \
    --csv "$BUILD/published-decks.csv"
} > docs/validation.md.tmp
mv docs/validation.md.tmp docs/validation.md
echo "docs/validation.md written"
