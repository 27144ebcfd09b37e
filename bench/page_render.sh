#!/usr/bin/env bash
# Render time of korvelin-plot's web page in headless Chromium: the 60-dipole run of
# bench/general60.KVINP, its page opened N times (default 10) in one browser; prints the
# page's size and the minimum, median and maximum time from navigation to all plots drawn.
#   bench/page_render.sh [BUILD] [N]        (BUILD defaults to build/, built beforehand)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
N=${2:-10}
plot/browser/setup-tests.sh "$BUILD/browser" >/dev/null
NODE_PATH="$BUILD/browser/node_modules" node plot/browser/pagetest.cjs \
  --korvelin "$BUILD/korvelin" --plot "$BUILD/korvelin-plot" --kvinp bench/general60.KVINP \
  --work "$BUILD/browser/bench60" --repeat "$N" | grep -E '^(page|render|all|FAIL)'
