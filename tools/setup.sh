#!/usr/bin/env bash
# Installs what the build and the tests need beyond a machine's compilers, CMake,
# GoogleTest and Google Benchmark: gnuplot (for korvelin-plot's pictures), valgrind
# (for the memory check of continuous integration), and Chromium with Node.js and npm for
# the browser tests of korvelin-plot's web page.
set -euo pipefail
NEED=()
command -v gnuplot >/dev/null 2>&1 || NEED+=(gnuplot-nox)
command -v valgrind >/dev/null 2>&1 || NEED+=(valgrind)
command -v chromium >/dev/null 2>&1 || NEED+=(chromium)
command -v node >/dev/null 2>&1 || NEED+=(nodejs)
command -v npm >/dev/null 2>&1 || NEED+=(npm)
if [ ${#NEED[@]} -eq 0 ]; then exit 0; fi
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq >/dev/null || true
$SUDO apt-get install -y -qq "${NEED[@]}" >/dev/null
