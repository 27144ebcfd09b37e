// What the page tests and the page benchmark share: finding Chromium and starting it headless
// with nothing sent anywhere, and the tests' list of checks.
'use strict';
const fs = require('fs');
const path = require('path');

// The browser: KV_CHROMIUM, or chromium on PATH; null when there is none.
function findChromium() {
  if (process.env.KV_CHROMIUM) return process.env.KV_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(':')) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = path.join(dir, name);
      try { fs.accessSync(p, fs.constants.X_OK); return p; } catch (e) { /* next */ }
    }
  }
  return null;
}

// Chromium at EXECUTABLE, headless, with its background networking (updates, component
// downloads, sync, first-run pings) off. Chromium refuses to start as root with its sandbox;
// everyone else keeps it.
function launch(executable) {
  const { chromium } = require('playwright-core');
  return chromium.launch({
    executablePath: executable,
    headless: true,
    chromiumSandbox: !(process.getuid && process.getuid() === 0),
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
}

// Checks, each printed as it is made; FAILURES lists those that failed.
const failures = [];
function check(ok, what) {
  if (!ok) failures.push(what);
  console.log((ok ? 'ok   ' : 'FAIL ') + what);
}

module.exports = { findChromium, launch, check, failures };
