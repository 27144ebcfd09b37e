#!/bin/sh
# Installs the browser driver of the page tests (playwright-core at the version pinned in
# package-lock.json; it drives the chromium on PATH and downloads no browser) into DIR.
#   plot/browser/setup-tests.sh DIR
# Nothing is done when DIR already holds the locked version. npm prefers its cache, so a
# machine that installed it once needs no registry for it again.
set -eu
SRC=$(cd "$(dirname "$0")" && pwd)
DIR=$1
mkdir -p "$DIR"
if cmp -s "$SRC/package-lock.json" "$DIR/installed-lock.json"; then
  echo "playwright-core already installed in $DIR"
  exit 0
fi
cp "$SRC/package.json" "$SRC/package-lock.json" "$DIR/"
cd "$DIR"
rm -f installed-lock.json
npm ci --prefer-offline --no-audit --no-fund --ignore-scripts
cp package-lock.json installed-lock.json
