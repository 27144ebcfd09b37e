// Opens one or more finished pages (PATTERN.html or SMITH.html) in one headless Chromium,
// interleaved (A, B, A, B, ...), N times each, and prints per page the median, minimum and
// maximum time from navigation to the page's data-kv-ready mark, with the median of each
// performance mark the page sets and of the CPU time all the browser's processes used for
// the opening (10 ms ticks). Used to compare two builds of the page side by side on a
// shared machine, where only interleaved runs are comparable.
//
//   NODE_PATH=build/browser/node_modules node bench/page_compare.cjs [--repeat N]
//       [--profile DIR] PAGE.html [PAGE2.html ...]
//
// With --profile the last opening of each page also writes DIR/<k>.cpuprofile (the page's
// main thread, V8's sampling profiler: open it in Chromium's DevTools) and DIR/<k>.trace.json
// (a Chromium trace of every process, the GPU process that draws WebGL in software among
// them: chrome://tracing or Perfetto).
'use strict';
const fs = require('fs');
const path = require('path');
const { findChromium, launch } = require(path.join(__dirname, '..', 'plot', 'browser', 'browser.cjs'));

const argv = process.argv.slice(2);
let repeat = 10, profile = null;
const pages = [];
for (let i = 0; i < argv.length; i++) {
  if (argv[i] === '--repeat') repeat = Number(argv[++i]);
  else if (argv[i] === '--profile') profile = argv[++i];
  else pages.push(path.resolve(argv[i]));
}
if (!pages.length || !(repeat > 0)) {
  console.error('usage: page_compare.cjs [--repeat N] [--profile DIR] PAGE.html [PAGE2.html ...]');
  process.exit(2);
}

// The browser, or skip (status 77).
function chromiumOrSkip() {
  const c = findChromium();
  if (c) return c;
  console.error('page_compare: no chromium on PATH');
  process.exit(77);
}

// CPU time, ms, used so far by the processes below this one (the browser, its renderers
// and its GPU process), from /proc: on a loaded machine steadier than wall time.
function treeCpuMs() {
  const kids = new Map();
  for (const d of fs.readdirSync('/proc')) {
    if (!/^[0-9]+$/.test(d)) continue;
    try {
      const st = fs.readFileSync('/proc/' + d + '/stat', 'utf8');
      const f = st.slice(st.lastIndexOf(')') + 2).split(' ');
      if (!kids.has(Number(f[1]))) kids.set(Number(f[1]), []);
      kids.get(Number(f[1])).push({ pid: Number(d), cpu: Number(f[11]) + Number(f[12]) });
    } catch (e) { /* gone */ }
  }
  let ticks = 0;
  const walk = pid => (kids.get(pid) || []).forEach(k => { ticks += k.cpu; walk(k.pid); });
  walk(process.pid);
  return ticks * 10;  // USER_HZ = 100
}

const median = v => v.slice().sort((x, y) => x - y)[Math.floor(v.length / 2)];

async function open(browser, context, url, prof) {
  const c0 = treeCpuMs();
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', e => errors.push(e.message));
  let cdp = null;
  if (prof) {
    cdp = await context.newCDPSession(page);
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
    await cdp.send('Profiler.start');
    await browser.startTracing(page, { path: prof + '.trace.json', screenshots: false,
      categories: ['devtools.timeline', 'v8', 'v8.execute', 'blink', 'gpu', 'gpu.angle', 'gpu.service', 'disabled-by-default-gpu.service', 'disabled-by-default-gpu.decoder', 'disabled-by-default-gpu.angle', 'toplevel',
                   'disabled-by-default-devtools.timeline', 'disabled-by-default-v8.compile'] });
  }
  await page.goto(url);
  await page.waitForSelector('html[data-kv-ready], html[data-kv-error]', { state: 'attached', timeout: 60000 });
  const err = await page.getAttribute('html', 'data-kv-error');
  if (err) errors.push(err);
  const ms = Number(await page.getAttribute('html', 'data-kv-ready'));
  const marks = await page.evaluate(() => {
    const o = {};
    for (const m of performance.getEntriesByType('mark')) o[m.name] = m.startTime;
    const p = performance.getEntriesByType('paint').find(e => e.name === 'first-contentful-paint');
    if (p) o['first-contentful-paint'] = p.startTime;
    return o;
  });
  if (cdp) {
    const { profile: cpu } = await cdp.send('Profiler.stop');
    fs.writeFileSync(prof + '.cpuprofile', JSON.stringify(cpu));
    await browser.stopTracing();
  }
  await page.close();
  return { ms, marks, errors, cpu: treeCpuMs() - c0 };
}

async function main() {
  const browser = await launch(chromiumOrSkip());
  const context = await browser.newContext({ offline: true, viewport: { width: 1280, height: 1000 } });
  if (profile) fs.mkdirSync(profile, { recursive: true });
  const runs = pages.map(() => []);
  // One opening of each first, not counted: the browser's own start-up.
  for (const p of pages) await open(browser, context, 'file://' + p, null);
  for (let k = 0; k < repeat; k++) {
    for (let i = 0; i < pages.length; i++) {
      const prof = profile && k === repeat - 1 ? path.join(profile, String(i)) : null;
      runs[i].push(await open(browser, context, 'file://' + pages[i], prof));
    }
  }
  await browser.close();
  console.log('load average ' + fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' '));
  pages.forEach((p, i) => {
    const t = runs[i].map(r => r.ms);
    const s = t.slice().sort((x, y) => x - y);
    const names = Object.keys(runs[i][0].marks);
    const marks = names.map(n => n + ' ' + median(runs[i].map(r => r.marks[n])).toFixed(0) + ' (' +
                                 median(runs[i].map(r => r.ms - r.marks[n])).toFixed(0) + ' before ready)').join(', ');
    const errors = runs[i].reduce((n, r) => n + r.errors.length, 0);
    console.log(p + ' (' + fs.statSync(p).size + ' bytes): median ' + median(t) + ' ms, min ' + s[0] +
                ', max ' + s[s.length - 1] + '; browser CPU time, median ' +
                median(runs[i].map(r => r.cpu)) + ' ms' + (errors ? ', ' + errors + ' error(s): ' + runs[i][0].errors[0] : ''));
    console.log('  marks, median ms: ' + marks);
  });
}

main().catch(e => { console.error('page_compare: ' + (e && e.stack || e)); process.exit(1); });
