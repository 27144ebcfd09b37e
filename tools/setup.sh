#!/usr/bin/env bash
# Installs what the build and the tests need beyond a machine's compilers, CMake,
# GoogleTest and Google Benchmark: gnuplot (for korvelin-plot's pictures).
set -euo pipefail
if command -v gnuplot >/dev/null 2>&1; then exit 0; fi
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq >/dev/null || true
$SUDO apt-get install -y -qq gnuplot-nox >/dev/null
