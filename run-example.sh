#!/usr/bin/env bash
# Builds korvelin and korvelin-plot and runs them on one of the shipped example arrays.
#   ./run-example.sh            the five-element parasitic array (examples/yagi5)
#   ./run-example.sh yagi2      any folder name under examples/
# The build leaves out the tests, the benchmarks and the Python module, so neither
# GoogleTest, Google Benchmark nor pybind11 is needed; tools/setup.sh --build installs what
# is missing (compiler, CMake, make, the JSON library, gnuplot). The run happens in
# out/<name>/, which then holds KVINP, the report KVOUT, the pattern files E3DOUT and E2DOUT,
# and the pictures.
# Environment: BUILD (build directory, default build-example), OUT (default out).
set -euo pipefail
cd "$(dirname "$0")"
NAME=${1:-yagi5}
BUILD=${BUILD:-build-example}
OUT=${OUT:-out}
[ -f "examples/$NAME/KVINP" ] || { echo "no example examples/$NAME/KVINP" >&2; exit 2; }
./tools/setup.sh --build
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DKV_TESTS=OFF -DKV_BENCH=OFF -DKV_PYTHON=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_pybind11=ON >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target korvelin korvelin-plot
RUN="$OUT/$NAME"
mkdir -p "$RUN"
cp "examples/$NAME/KVINP" "$RUN/KVINP"
"$BUILD/korvelin" "$RUN"
echo
PLOT=0
"$BUILD/korvelin-plot" "$RUN" || PLOT=$?
echo
echo "run-example.sh: examples/$NAME analysed in $RUN/"
echo "  report:        $RUN/KVOUT"
echo "  pattern files: $RUN/E3DOUT (3D), $RUN/E2DOUT (main-plane cuts)"
if [ "$PLOT" -eq 0 ]; then
  echo "  pictures:      $RUN/PATTERN2D.svg, $RUN/PATTERN3D.svg"
else
  echo "  pictures:      none (korvelin-plot ended with status $PLOT, see above)"
fi
