// Opens the PATTERN.html page of one korvelin run in headless Chromium, with the network
// blocked, and checks that it is drawn: no script error, the 3D view with every dipole of
// the array, three polar cuts, a screenshot that is not blank, a view that changes when the
// camera is turned by script or by a mouse drag and when the dB scale is chosen, a cut's
// value shown where the mouse points, and the antenna name and design text shown as text.
//
//   node pagetest.cjs --korvelin BIN --plot BIN --kvinp FILE --work DIR
//                     [--shot FILE.png] [--repeat N]
//   node pagetest.cjs --python PYTHON --script SCRIPT --work DIR [...]
//
// The run is made in DIR (a copy of FILE as KVINP, korvelin, korvelin-plot --html); in the
// second form SCRIPT, run as PYTHON SCRIPT DIR, writes DIR/PATTERN.html with the Python
// module and DIR/expect.json with the name, design text, number of dipoles and of fed
// ones, the fed trace's name and whether a ground is drawn. With
// --shot the whole page is saved as a picture; with --repeat the page is opened N more
// times and the render times are printed (the time from navigation to the page's
// data-kv-ready mark: the frame after the one in which every figure was drawn, so that a
// browser drawing WebGL in software has run the 3D view's draw calls). Exit status 0: all
// checks passed; 1: a check failed; 77: no Chromium (skipped).
'use strict';
const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');
const { findChromium, launch, check, failures } = require('./browser.cjs');

function args() {
  const a = { repeat: 0 };
  const v = process.argv.slice(2);
  for (let i = 0; i < v.length; i += 2) a[v[i].replace(/^--/, '')] = v[i + 1];
  const need = a.script ? ['python', 'script', 'work'] : ['korvelin', 'plot', 'kvinp', 'work'];
  for (const k of need) {
    if (!a[k]) { console.error('pagetest: --' + k + ' is missing'); process.exit(2); }
  }
  a.repeat = Number(a.repeat);
  for (const k of need) if (k !== 'python') a[k] = path.resolve(a[k]);
  return a;
}

// Fraction of the pixels of a PNG in colour (not white or grey: the surface, the wires),
// and the fraction that differ from another PNG.
async function pixels(page, png, other) {
  return page.evaluate(async ([a, b]) => {
    async function load(s) {
      const img = new Image();
      img.src = 'data:image/png;base64,' + s;
      await img.decode();
      const c = document.createElement('canvas');
      c.width = img.width; c.height = img.height;
      const g = c.getContext('2d');
      g.drawImage(img, 0, 0);
      return g.getImageData(0, 0, c.width, c.height).data;
    }
    const A = await load(a), B = b ? await load(b) : null;
    let ink = 0, diff = 0;
    for (let i = 0; i < A.length; i += 4) {
      if (Math.abs(A[i] - A[i + 1]) + Math.abs(A[i + 1] - A[i + 2]) + Math.abs(A[i + 2] - A[i]) > 60) ink++;
      if (B && (A[i] !== B[i] || A[i + 1] !== B[i + 1] || A[i + 2] !== B[i + 2])) diff++;
    }
    return { ink: ink / (A.length / 4), diff: diff / (A.length / 4) };
  }, [png.toString('base64'), other ? other.toString('base64') : null]);
}

// CPU time, ms, used so far by the processes below this one (the browser, its renderers
// and its GPU process, which draws WebGL in software), from /proc; NaN elsewhere.
function treeCpuMs() {
  try {
    const kids = new Map();
    for (const d of fs.readdirSync('/proc')) {
      if (!/^[0-9]+$/.test(d)) continue;
      try {
        const st = fs.readFileSync('/proc/' + d + '/stat', 'utf8');
        const f = st.slice(st.lastIndexOf(')') + 2).split(' ');
        const ppid = Number(f[1]);
        if (!kids.has(ppid)) kids.set(ppid, []);
        kids.get(ppid).push({ pid: Number(d), cpu: Number(f[11]) + Number(f[12]) });
      } catch (e) { /* gone */ }
    }
    let ticks = 0;
    const walk = pid => (kids.get(pid) || []).forEach(k => { ticks += k.cpu; walk(k.pid); });
    walk(process.pid);
    return ticks * 10;  // USER_HZ = 100
  } catch (e) {
    return NaN;
  }
}

// Opens the page in a fresh tab; resolves to the tab, the render time and what went wrong.
async function open(context, url) {
  const page = await context.newPage();
  const errors = [];
  const requests = [];
  page.on('pageerror', e => errors.push('script error: ' + e.message));
  page.on('console', m => { if (m.type() === 'error') errors.push('console error: ' + m.text()); });
  page.on('request', r => { if (!/^(file|data|blob):/.test(r.url())) requests.push(r.url()); });
  await page.goto(url);
  await page.waitForSelector('html[data-kv-ready], html[data-kv-error]', { state: 'attached', timeout: 60000 });
  const failed = await page.getAttribute('html', 'data-kv-error');
  if (failed) errors.push('drawing failed: ' + failed);
  const ms = Number(await page.getAttribute('html', 'data-kv-ready'));
  // The phases: navigation to the page's script (the HTML and the library read), the cuts,
  // the library's work for the 3D view, until the next frame (every draw call issued), and
  // until the frame after (that frame shown: software WebGL has run its draw calls).
  const marks = await page.evaluate(() => ['kv-script', 'kv-cuts', 'kv-3d', 'kv-drawn'].map(n => {
    const m = performance.getEntriesByName(n)[0];
    return m ? m.startTime : NaN;
  }));
  const phases = [marks[0], marks[1] - marks[0], marks[2] - marks[1], marks[3] - marks[2], ms - marks[3]];
  return { page, ms, phases, errors, requests };
}

async function main() {
  const a = args();
  const chromium = findChromium();
  if (!chromium) {
    console.log('SKIPPED: no chromium on PATH (Debian: apt-get install chromium; tools/setup.sh installs it)');
    process.exit(77);
  }

  // The run, or the page of the Python module.
  fs.rmSync(a.work, { recursive: true, force: true });
  fs.mkdirSync(a.work, { recursive: true });
  const file = path.join(a.work, 'PATTERN.html');
  let want;
  if (a.script) {
    // A sanitizer build's module needs its runtime loaded first, in Python alone.
    const env = Object.assign({}, process.env);
    if (env.KV_PYTHON_PRELOAD) env.LD_PRELOAD = env.KV_PYTHON_PRELOAD;
    execFileSync(a.python, [a.script, a.work], { stdio: ['ignore', 'ignore', 'inherit'], env });
    want = JSON.parse(fs.readFileSync(path.join(a.work, 'expect.json'), 'utf8'));
  } else {
    fs.copyFileSync(a.kvinp, path.join(a.work, 'KVINP'));
    execFileSync(a.korvelin, [], { cwd: a.work, stdio: ['ignore', 'ignore', 'pipe'] });
    execFileSync(a.plot, ['--html', a.work], { stdio: ['ignore', 'ignore', 'inherit'] });
    const lines = fs.readFileSync(a.kvinp, 'latin1').split(/\r?\n/);
    const name = lines[0].slice(0, 6).trimEnd();
    want = { name: name || '(no name)', design: lines[1].slice(0, 48).trimEnd(),
             nod: parseInt(lines[2], 10), fed: 1, fedname: 'fed dipole 1', ground: false };
  }
  console.log('page ' + file + ': ' + fs.statSync(file).size + ' bytes');

  const browser = await launch(chromium);
  try {
    // The browser itself sends nothing either: its background networking (updates,
    // component downloads, sync, first-run pings) is off; its sandbox is off only as root.
    const root = process.getuid && process.getuid() === 0;
    const cmd = execFileSync('ps', ['-o', 'args=', '--ppid', String(process.pid)]).toString()
      .split('\n').find(l => /chrom/.test(l.split(' ')[0])) || '';  // the wrapper script execs the browser
    const flags = ['--disable-background-networking', '--disable-component-update', '--disable-sync',
                   '--no-first-run'];
    check(flags.every(f => cmd.split(' ').includes(f)) && cmd.split(' ').includes('--no-sandbox') === root,
          'Chromium started with ' + flags.join(' ') + (root ? ' --no-sandbox (as root)' : ' and its sandbox'));
    // No network: the context is offline and every request that is not of the page itself
    // is refused (and counted above).
    const context = await browser.newContext({ offline: true, viewport: { width: 1280, height: 1000 } });
    await context.route('**/*', r => (/^(file|data|blob):/.test(r.request().url()) ? r.continue() : r.abort()));
    const url = 'file://' + path.resolve(file);
    const { page, ms, errors, requests } = await open(context, url);
    console.log('render time ' + ms + ' ms (navigation to all plots drawn)');

    const facts = await page.evaluate((fedname) => {
      const gd = document.getElementById('kv-3d');
      const data = gd.data || [];
      const count = re => data.filter(t => t.type === 'scatter3d' && re.test(t.name))
        .reduce((n, t) => n + t.x.filter(v => v === null).length, 0);
      const wires = count(/dipole/), fed = count(new RegExp('^' + fedname + '$'));
      const feeds = (gd._fullLayout.scene.annotations || []).filter(n => n.text === '\u25c6').length;
      const cuts = [0, 1, 2].map(c => {
        const line = document.querySelector('#kv-cut' + c + ' svg path.kv-cut-line');
        return line ? line.getAttribute('d').length : 0;
      });
      return {
        surface: data.some(t => t.type === 'surface' && t.name === 'pattern'),
        ground: data.some(t => t.type === 'surface' && t.name === 'ground plane'),
        canvas: gd.querySelectorAll('canvas').length,
        wires, fed, feeds, cuts,
        name: document.getElementById('kv-name').textContent,
        design: document.getElementById('kv-design').textContent,
        headerElements: document.querySelectorAll('header *').length,
        injected: typeof window.kvInjected,
        title: document.title,
      };
    }, want.fedname);
    check(errors.length === 0, 'no script error' + (errors.length ? ': ' + errors.join('; ') : ''));
    check(requests.length === 0, 'no network request' + (requests.length ? ': ' + requests.join(' ') : ''));
    check(facts.surface && facts.canvas > 0, '3D view drawn (surface trace, WebGL canvas)');
    check(facts.wires === want.nod && facts.fed === want.fed && facts.feeds === want.fed,
          'every dipole drawn, the fed ones marked: ' + facts.wires + ' of ' + want.nod + ', fed ' + facts.fed +
          ' of ' + want.fed + ', feed points ' + facts.feeds);
    check(facts.ground === want.ground, 'the ground plane drawn where there is one: ' + facts.ground);
    check(facts.cuts.every(n => n > 100), 'three polar cuts drawn (path lengths ' + facts.cuts.join(', ') + ')');
    check(facts.name === want.name && facts.design === want.design,
          'name and design text shown as text: ' + JSON.stringify([facts.name, facts.design]));
    check(facts.headerElements === 2 && facts.injected === 'undefined' && facts.title.startsWith(want.name),
          'no markup or script from the name or design text');

    const view = page.locator('#kv-3d');
    const before = await view.screenshot();
    const blank = await pixels(page, before);
    check(blank.ink > 0.01, '3D view not blank (' + (100 * blank.ink).toFixed(1) + '% of its pixels in colour)');
    await page.evaluate(() => {
      const gd = document.getElementById('kv-3d');
      const e = gd._fullLayout.scene.camera.eye;
      return Plotly.relayout(gd, { 'scene.camera.eye': { x: -e.y, y: e.x, z: -e.z } });
    });
    await page.evaluate(() => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))));
    const turned = await view.screenshot();
    const rot = await pixels(page, turned, before);
    check(rot.diff > 0.02, 'a rotation by script changes the view (' + (100 * rot.diff).toFixed(1) + '% of its pixels)');
    // A drag with the mouse turns the camera too.
    const eye = () => page.evaluate(() => JSON.stringify(document.getElementById('kv-3d')._fullLayout.scene._scene.getCamera().eye));
    const box = await view.boundingBox();
    const eye0 = await eye();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2 + 120, box.y + box.height / 2 + 40, { steps: 8 });
    await page.mouse.up();
    await page.evaluate(() => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))));
    check((await eye()) !== eye0, 'a drag with the mouse turns the view');
    await page.check('input[name=kv-scale][value=db]');
    await page.evaluate(() => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))));
    const db = await page.evaluate(() => document.getElementById('kv-3d').data[0].cmin);
    const dbshot = await view.screenshot();
    const dbdiff = await pixels(page, dbshot, turned);
    check(db === -30 && dbdiff.diff > 0.02, 'the dB switch redraws the surface (floor ' + db + ' dB)');
    // Pointing at a cut shows the value there: the plot's right edge is 0 degrees in the
    // horizontal cut (counterclockwise from +x) and 90 in the vertical ones (clockwise from
    // the top), each with its dB figure from the page's data.
    const tips = [];
    for (let c = 0; c < 3; c++) {
      await page.locator('#kv-cut' + c + ' svg').scrollIntoViewIfNeeded();
      const cut = await page.locator('#kv-cut' + c + ' svg').boundingBox();
      await page.mouse.move(cut.x + cut.width / 2 + 0.45 * Math.min(cut.width, cut.height), cut.y + cut.height / 2);
      tips.push(await page.evaluate(c => {
        const K = JSON.parse(document.getElementById('kv-data').textContent);
        const up = c > 0 || typeof K.elev === 'number', m = up ? 90 : 0;
        return [document.querySelector('#kv-cut' + c + ' .kv-tip').textContent, m + '\u00b0: ' + K.cuts[c][m].toFixed(2) + ' dB'];
      }, c));
    }
    check(tips.every(t => t[0] === t[1]), 'pointing at a cut shows its value: ' + tips.map(t => t[0]).join('; '));
    check(errors.length === 0, 'still no script error after turning and switching');

    await page.close();

    if (a.shot) {
      const o = await open(context, url);  // a fresh tab: the view as the page opens
      await o.page.screenshot({ path: a.shot, fullPage: true });
      await o.page.close();
      console.log('screenshot ' + a.shot);
    }
    const times = [], drawn = [], cpu = [], phases = [[], [], [], [], []];
    for (let k = 0; k < a.repeat; k++) {
      const c0 = treeCpuMs();
      const o = await open(context, url);
      await o.page.close();
      cpu.push(treeCpuMs() - c0);
      times.push(o.ms);
      drawn.push(o.ms - o.phases[4]);
      o.phases.forEach((v, i) => phases[i].push(v));
    }
    if (times.length) {
      const median = v => v.slice().sort((x, y) => x - y)[Math.floor(v.length / 2)];
      const sorted = times.slice().sort((x, y) => x - y);
      console.log('render times over ' + times.length + ' openings, ms: min ' + sorted[0] + ', median ' +
                  median(times) + ', max ' + sorted[sorted.length - 1] + ' (navigation to the frame with every figure shown)');
      console.log('draw calls issued, median ms: ' + median(drawn).toFixed(0) +
                  ' (navigation to the first frame after the figures were drawn by script)');
      console.log('phases, median ms: library read ' + median(phases[0]).toFixed(0) + ', cuts ' +
                  median(phases[1]).toFixed(0) + ', 3D view ' + median(phases[2]).toFixed(0) + ', to the next frame ' +
                  median(phases[3]).toFixed(0) + ', that frame shown ' + median(phases[4]).toFixed(0));
      console.log('browser CPU time per opening, median ms: ' + median(cpu).toFixed(0) +
                  ' (all its processes, in 10 ms ticks)');
    }
  } finally {
    await browser.close();
  }
  console.log(failures.length ? failures.length + ' check(s) failed' : 'all checks passed');
  process.exit(failures.length ? 1 : 0);
}

main().catch(e => { console.error('pagetest: ' + (e && e.stack || e)); process.exit(1); });
