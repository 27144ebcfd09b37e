// Writes the SMITH.html page of a sweep (korvelin-plot --sweep FILE, FILE as korvelin-nec
// --json prints it) into DIR, opens it in headless Chromium with the network blocked, and
// checks that it is drawn: no script error, no request, every feed's line on the Smith
// chart and on the SWR plot, the SWR circle, the chart's grid, a table row per frequency
// and the deck's name as text.
//
//   node smithtest.cjs --plot BIN --sweep FILE --work DIR [--shot FILE.png]
//   node smithtest.cjs --python PYTHON --script SCRIPT --work DIR [--shot FILE.png]
//
// In the second form SCRIPT, run as PYTHON SCRIPT DIR, writes DIR/SMITH.html with the
// Python module and DIR/expect.json with the name, the number of feeds and of frequencies.
//
// Exit status 0: all checks passed; 1: a check failed; 77: no Chromium (skipped).
'use strict';
const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');
const { findChromium, launch, check, failures } = require('./browser.cjs');

const a = {};
const v = process.argv.slice(2);
for (let i = 0; i < v.length; i += 2) a[v[i].replace(/^--/, '')] = v[i + 1];
for (const k of a.script ? ['python', 'script', 'work'] : ['plot', 'sweep', 'work']) {
  if (a[k] === undefined) { console.error('smithtest: --' + k + ' is missing'); process.exit(2); }
}

async function main() {
  const chromium = findChromium();
  if (!chromium) {
    console.log('SKIPPED: no chromium on PATH (Debian: apt-get install chromium; tools/setup.sh installs it)');
    process.exit(77);
  }
  fs.rmSync(a.work, { recursive: true, force: true });
  fs.mkdirSync(a.work, { recursive: true });
  a.page = path.join(a.work, 'SMITH.html');
  if (a.script) {
    const env = Object.assign({}, process.env);
    if (env.KV_PYTHON_PRELOAD) env.LD_PRELOAD = env.KV_PYTHON_PRELOAD;
    execFileSync(a.python, [a.script, a.work], { stdio: ['ignore', 'ignore', 'inherit'], env });
    Object.assign(a, JSON.parse(fs.readFileSync(path.join(a.work, 'expect.json'), 'utf8')));
  } else {
    execFileSync(path.resolve(a.plot), ['--sweep', path.resolve(a.sweep), a.work], { stdio: ['ignore', 'ignore', 'inherit'] });
    const sweep = JSON.parse(fs.readFileSync(a.sweep, 'utf8'));
    a.name = sweep.deck;
    a.feeds = sweep.frequencies[0].feeds.length;
    a.frequencies = sweep.frequencies.length;
  }
  const browser = await launch(chromium);
  try {
    const context = await browser.newContext({ offline: true, viewport: { width: 1280, height: 900 } });
    await context.route('**/*', r => (/^(file|data|blob):/.test(r.request().url()) ? r.continue() : r.abort()));
    const page = await context.newPage();
    const errors = [], requests = [];
    page.on('pageerror', e => errors.push('script error: ' + e.message));
    page.on('console', m => { if (m.type() === 'error') errors.push('console error: ' + m.text()); });
    page.on('request', r => { if (!/^(file|data|blob):/.test(r.url())) requests.push(r.url()); });
    await page.goto('file://' + path.resolve(a.page));
    await page.waitForSelector('html[data-kv-ready], html[data-kv-error]', { state: 'attached', timeout: 60000 });
    const failed = await page.getAttribute('html', 'data-kv-error');
    if (failed) errors.push('drawing failed: ' + failed);
    const f = await page.evaluate(() => {
      const gd = document.getElementById('kv-smith');
      const data = gd.data || [];
      return {
        chart: data.filter(t => !t.xaxis || t.xaxis === 'x').length,
        swr: data.filter(t => t.xaxis === 'x2').length,
        circle: data.some(t => /^SWR /.test(t.name) && t.x.length > 100 &&
          t.x.every((x, i) => Math.abs(Math.hypot(x, t.y[i]) - Math.hypot(t.x[0], t.y[0])) < 1e-9)),
        inside: data.filter(t => !t.xaxis || t.xaxis === 'x').every(t => t.x.every((x, i) => Math.hypot(x, t.y[i]) <= 1 + 1e-12)),
        lines: [...gd.querySelectorAll('.trace path.js-line')].map(p => p.getAttribute('d').length),
        grid: gd.querySelectorAll('.shapelayer path').length,
        rows: document.querySelectorAll('table tr').length - 1,
        name: document.querySelector('h1').textContent,
      };
    });
    const feeds = Number(a.feeds);
    check(errors.length === 0, 'no script error' + (errors.length ? ': ' + errors.join('; ') : ''));
    check(requests.length === 0, 'no network request' + (requests.length ? ': ' + requests.join(' ') : ''));
    check(f.chart === feeds + 1 && f.swr === feeds + 1,
          'a line per feed on the chart and on the SWR plot, and the SWR circle (' + f.chart + ', ' + f.swr + ')');
    check(f.circle, 'the SWR circle is a circle about the centre of the chart');
    check(f.inside, 'every point of a passive feed inside the unit circle');
    check(f.lines.length >= 2 * feeds + 2 && f.lines.every(n => n > 20), 'every line drawn (path lengths ' + f.lines.join(', ') + ')');
    check(f.grid >= 17, 'the grid of resistance circles and reactance arcs drawn (' + f.grid + ' shapes)');
    check(f.rows === Number(a.frequencies), 'a table row per frequency (' + f.rows + ')');
    check(f.name === a.name, 'the name shown as text: ' + JSON.stringify(f.name));
    if (a.shot) {
      await page.screenshot({ path: a.shot, fullPage: true });
      console.log('screenshot ' + a.shot);
    }
  } finally {
    await browser.close();
  }
  console.log(failures.length ? failures.length + ' check(s) failed' : 'all checks passed');
  process.exit(failures.length ? 1 : 0);
}

main().catch(e => { console.error('smithtest: ' + (e && e.stack || e)); process.exit(1); });
