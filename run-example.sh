#!/usr/bin/env bash
# Builds korvelin and runs it on one of the shipped example arrays.
#   ./run-example.sh            the five-element parasitic array (examples/yagi5)
#   ./run-example.sh yagi2      any folder name under examples/
# The run happens in out/<name>/, which then holds KVINP, KVOUT, E3DOUT and E2DOUT.
set -euo pipefail
cd "$(dirname "$0")"
NAME=${1:-yagi5}
[ -f "examples/$NAME/KVINP" ] || { echo "no example examples/$NAME/KVINP" >&2; exit 2; }
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target korvelin
mkdir -p "out/$NAME"
cp "examples/$NAME/KVINP" "out/$NAME/KVINP"
cd "out/$NAME"
../../build/korvelin
