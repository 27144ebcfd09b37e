#!/usr/bin/env bash
# Installs, from the Debian packages, whatever a fresh machine lacks to build the programs
# and to run every test (run by ./run-tests.sh and .ci/run):
#   g++, cmake, make                the build
#   nlohmann-json3-dev              the JSON output of korvelin-plot and korvelin-nec
#   libeigen3-dev, libopenblas-pthread-dev
#                                   the segment model's dense linear algebra (Eigen for
#                                   small systems, LAPACK on OpenBLAS's threaded build, linked
#                                   statically and called on one thread, for large ones)
#   liblapacke-dev, libopenblas-dev the optional -DKV_NPORT_BLAS=ON build
#   gnuplot-nox                     korvelin-plot's pictures
#   libgtest-dev, libbenchmark-dev  the tests and the benchmarks
#   clang, libclang-rt-14-dev       the sanitizer builds and the libFuzzer targets
#   valgrind                        the memory check of continuous integration
#   nec2c                           the NEC-2 engine the deck tests and the validation compare with
#   python3-dev, pybind11-dev, python3-pybind11
#                                   the Python module, built for the system Python 3
#   python3-numpy, python3-scipy, python3-matplotlib, python3-pytest
#                                   the module's tests and examples
#   python3-setuptools, python3-pip, python3-venv, python3-build
#                                   pip install of the module into a venv, and its wheel
#   python3-scikit-rf               the Touchstone files checked against another reader
#   python3-xarray                  a sweep's arrays as a labelled data set (optional in use)
#   python3-dask, python3-distributed, python3-deap, python3-nlopt, python3-optuna
#                                   korvelin.dask, the optimisers of korvelin.optimise
#   chromium, fonts-liberation, nodejs, npm
#                                   the browser tests of the HTML pattern page
#   ./tools/setup.sh            everything above
#   ./tools/setup.sh --build    only what ./run-example.sh needs (g++, cmake, make, JSON,
#                               gnuplot, the linear algebra)
# Nothing is installed when everything is there already.
set -euo pipefail
ONLYBUILD=0
if [ "${1:-}" = "--build" ]; then ONLYBUILD=1; fi
NEED=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
need_cmd() { command -v "$1" >/dev/null 2>&1 || NEED+=("$2"); }
need_pkg() { have_pkg "$1" || NEED+=("$1"); }
need_cmd g++ g++
need_cmd cmake cmake
need_cmd make make   # the build tool CMake generates for; not a dependency of g++ or cmake
need_pkg nlohmann-json3-dev
for P in libeigen3-dev libopenblas-pthread-dev liblapacke-dev libopenblas-dev; do need_pkg "$P"; done
need_cmd gnuplot gnuplot-nox
if [ "$ONLYBUILD" -eq 0 ]; then
  need_pkg libgtest-dev
  need_pkg libbenchmark-dev
  need_cmd clang++ clang
  # libFuzzer and the sanitizer run-times of Clang 14 (Debian 12's clang).
  need_pkg libclang-rt-14-dev
  need_cmd valgrind valgrind
  need_cmd nec2c nec2c
  for P in python3-dev pybind11-dev python3-pybind11 python3-numpy python3-scipy \
      python3-matplotlib python3-pytest python3-setuptools python3-pip python3-venv \
      python3-build python3-scikit-rf python3-xarray python3-dask python3-distributed \
      python3-deap python3-nlopt python3-optuna; do
    need_pkg "$P"
  done
  need_cmd chromium chromium
  need_pkg fonts-liberation   # text in the browser screenshots
  need_cmd node nodejs
  need_cmd npm npm
fi
if [ ${#NEED[@]} -eq 0 ]; then exit 0; fi
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
echo "tools/setup.sh: installing ${NEED[*]}" >&2
$SUDO apt-get update -qq >/dev/null || true
$SUDO apt-get install -y -qq --no-install-recommends "${NEED[@]}" >/dev/null
