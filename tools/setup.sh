#!/usr/bin/env bash
# Installs what the build and the tests need beyond a machine's compilers, CMake,
# GoogleTest and Google Benchmark: gnuplot (for korvelin-plot's pictures), valgrind
# (for the memory check of continuous integration), nlohmann-json (korvelin-nec's JSON)
# and the NEC-2 engine nec2c (korvelin-nec's comparisons and docs/validation.md).
set -euo pipefail
NEED=()
command -v gnuplot >/dev/null 2>&1 || NEED+=(gnuplot-nox)
command -v valgrind >/dev/null 2>&1 || NEED+=(valgrind)
[ -f /usr/include/nlohmann/json.hpp ] || NEED+=(nlohmann-json3-dev)
command -v nec2c >/dev/null 2>&1 || NEED+=(nec2c)
if [ ${#NEED[@]} -eq 0 ]; then exit 0; fi
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq >/dev/null || true
$SUDO apt-get install -y -qq "${NEED[@]}" >/dev/null
