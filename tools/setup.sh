#!/usr/bin/env bash
# Installs what the build and the tests need beyond a machine's compilers, CMake,
# GoogleTest and Google Benchmark: gnuplot (for korvelin-plot's pictures), valgrind (for the
# memory check of continuous integration), and for the Python module pybind11 with the
# system Python's headers, numpy, scipy, matplotlib and pytest.
set -euo pipefail
NEED=()
command -v gnuplot >/dev/null 2>&1 || NEED+=(gnuplot-nox)
command -v valgrind >/dev/null 2>&1 || NEED+=(valgrind)
for P in python3-dev pybind11-dev python3-pybind11 python3-numpy python3-scipy \
    python3-matplotlib python3-pytest; do
  dpkg -s "$P" >/dev/null 2>&1 || NEED+=("$P")
done
if [ ${#NEED[@]} -eq 0 ]; then exit 0; fi
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq >/dev/null || true
$SUDO apt-get install -y -qq "${NEED[@]}" >/dev/null
