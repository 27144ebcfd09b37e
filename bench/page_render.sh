#!/usr/bin/env bash
# Render time of korvelin-plot's web page in headless Chromium (software WebGL): the
# 60-dipole run of bench/general60.KVINP, its page opened N times (default 10) in one
# browser; prints the page's size, the minimum, median and maximum render time, the median
# of each phase (the HTML and the plotting library read, the cuts, the 3D view, to the next
# frame, that frame shown), the browser's CPU time per opening (all its processes: the GPU
# process draws WebGL in software) and the machine's load average, by which wall times on a
# shared machine are to be read.
# The render time runs from navigation to the page's data-kv-ready mark: the start of the
# second frame after every figure was drawn by script. By then the first of those frames,
# which holds the 3D view, has been committed, and with WebGL in software that commit reads
# the view's canvas back, so the GPU process has run every shader and draw call of it. The
# time to the first frame ("draw calls issued") is printed too: it leaves that work out.
# Two builds are compared side by side with bench/page_compare.cjs, which opens their pages
# in turns in one browser.
#   bench/page_render.sh [BUILD] [N]        (BUILD defaults to build/, built beforehand)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
N=${2:-10}
plot/browser/setup-tests.sh "$BUILD/browser" >/dev/null
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
NODE_PATH="$BUILD/browser/node_modules" node plot/browser/pagetest.cjs \
  --korvelin "$BUILD/korvelin" --plot "$BUILD/korvelin-plot" --kvinp bench/general60.KVINP \
  --work "$BUILD/browser/bench60" --repeat "$N" | grep -E '^(page|render times|draw calls|phases|browser|all|FAIL)'
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
