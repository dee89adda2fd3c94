// What a brush dab costs the page's thread in the picture editor, on a large
// layer, in headless Chromium against the real server (the browser tests'
// harness). Two passes over a new layer above a white picture:
//
//   paced  each dab alone: pointer down and up, then everything it sets off
//          (drawing, encoding, the session write) until the editor says
//          Saved and the page is quiet; each dab is its own window
//   quick  dabs 30 ms apart, as a quick hand makes them, then until Saved
//
// Per dab it prints, from the page's own timing: the long tasks' time (the
// PerformanceObserver 'longtask' entries, tasks over 50 ms), and from
// Chromium's trace of the page's main thread: the longest task and the
// busy time; and the time from pointer down until the page answers after
// pointer up. The load average is printed before and after.
//
// Each round starts its own server and browser; with several builds of the
// page (--dist name=folder, repeated) their rounds are interleaved, and the
// figures are printed per build over all its rounds.
//
//   node main.mjs [--dabs N] [--size 3000x2000] [--pass paced|quick|both]
//                 [--rounds R] [--dist name=folder ...] [--profile out.cpuprofile]
// needs QV_SERVER_BIN, and QV_WEB_DIST without --dist (the CMake target
// qv_bench_picture_brush sets both).
import { execFileSync } from 'node:child_process';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { cpus, loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { startStudio } from '../../web/tests/browser/harness.mjs';
import { loadPage, openWorkspace } from '../../web/tests/browser/workspaces.mjs';

const { values: opts } = parseArgs({
  options: {
    dabs: { type: 'string', default: '30' },
    size: { type: 'string', default: '3000x2000' },
    pass: { type: 'string', default: 'both' },
    profile: { type: 'string' },
    rounds: { type: 'string', default: '1' },
    dist: { type: 'string', multiple: true },
    help: { type: 'boolean', default: false },
  },
});
if (opts.help) {
  console.log('node main.mjs [--dabs N] [--size WxH] [--pass paced|quick|both] [--rounds R] [--dist name=folder ...] [--profile out.cpuprofile]');
  process.exit(0);
}
const DABS = Number(opts.dabs);
const [WIDTH, HEIGHT] = opts.size.split('x').map(Number);
const QUICK_GAP_MS = 30;
const QUIET_MS = 250;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const load = () =>
  loadavg()
    .map((v) => v.toFixed(2))
    .join(' ');

function quantile(sorted, q) {
  if (sorted.length === 0) return 0;
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

function summary(name, values) {
  const s = [...values].sort((a, b) => a - b);
  const mean = s.reduce((a, b) => a + b, 0) / Math.max(1, s.length);
  return `${name.padEnd(34)} p50 ${quantile(s, 0.5).toFixed(1).padStart(7)}  p95 ${quantile(s, 0.95).toFixed(1).padStart(7)}  max ${(s.at(-1) ?? 0).toFixed(1).padStart(7)}  mean ${mean.toFixed(1).padStart(7)} ms`;
}

/** The page's top-level tasks on its main thread, from a Chromium trace, aligned to the page's clock by the marks it made. */
function mainThreadTasks(trace, markName) {
  const events = trace.traceEvents ?? trace;
  const marks = events.filter((e) => e.name === markName && (e.cat ?? '').includes('blink.user_timing'));
  if (marks.length === 0) throw new Error('the trace holds none of the page marks');
  const { pid, tid } = marks[0];
  // a mark's trace time and its own performance.now() (its args hold startTime in recent Chromium; else the first mark aligns)
  const tasks = events
    .filter((e) => e.pid === pid && e.tid === tid && e.ph === 'X' && (e.name === 'RunTask' || e.name === 'ThreadControllerImpl::RunTask') && e.dur)
    .map((e) => ({ start: e.ts / 1000, end: (e.ts + e.dur) / 1000 }))
    .sort((a, b) => a.start - b.start);
  // what the tasks did: the outermost timeline events inside them, by name
  const isTask = (e) => e.name === 'RunTask' || e.name === 'ThreadControllerImpl::RunTask';
  const timeline = (e) => !isTask(e) && (e.cat ?? '').split(',').some((c) => c === 'devtools.timeline' || c === 'v8.execute');
  const inside = events.filter((e) => e.pid === pid && e.tid === tid && e.ph === 'X' && e.dur).sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const stack = [];
  const parts = [];
  for (const e of inside) {
    while (stack.length && stack.at(-1).ts + stack.at(-1).dur <= e.ts) stack.pop();
    if (timeline(e) && !stack.some(timeline)) parts.push({ name: e.name === 'FunctionCall' || e.name === 'v8.callFunction' ? 'script' : e.name, start: e.ts / 1000, ms: e.dur / 1000 });
    stack.push(e);
  }
  // nested tasks counted once
  const top = [];
  for (const t of tasks) {
    const last = top.at(-1);
    if (last && t.start < last.end) last.end = Math.max(last.end, t.end);
    else top.push({ ...t });
  }
  return { top, parts, marks: marks.map((m) => m.ts / 1000) };
}

async function newPicture(s, png) {
  const media = await openWorkspace(s.page, 'Media');
  await media.getByRole('textbox', { name: 'New project name' }).fill('Bench');
  await media.getByRole('button', { name: 'Create' }).click();
  const editor = media.getByRole('region', { name: 'Project Bench' }).locator('.picture-editor');
  await editor.waitFor();
  await editor.locator('input[type=file]').setInputFiles({ name: 'wall.png', mimeType: 'image/png', buffer: png });
  await editor.locator('canvas.editor-canvas').waitFor();
  await saved(editor);
  await editor.getByRole('radio', { name: 'Brush', exact: true }).click();
  await editor.getByRole('region', { name: 'Layers', exact: true }).getByRole('button', { name: 'New layer' }).click();
  await saved(editor);
  return editor;
}

async function saved(editor) {
  await editor
    .getByRole('status')
    .filter({ hasText: /^\s*Saved$/ })
    .waitFor({ timeout: 300_000 });
}

/** Where picture point (x, y) is on the screen. */
async function screenPoint(editor, [x, y]) {
  const box = await editor.locator('canvas.editor-canvas').boundingBox();
  return [box.x + (x / WIDTH) * box.width, box.y + (y / HEIGHT) * box.height];
}

function dabPoint(i) {
  const columns = 12;
  const rows = Math.ceil(DABS / columns) + 1;
  return [((i % columns) + 0.5) * (WIDTH / columns), (Math.floor(i / columns) + 0.5) * (HEIGHT / rows)];
}

/** One dab; answers the milliseconds from pointer down until the page answers after pointer up. */
async function dab(s, editor, i) {
  const at = await screenPoint(editor, dabPoint(i));
  await s.page.mouse.move(...at);
  const t0 = performance.now();
  await s.page.mouse.down();
  await s.page.mouse.up();
  await s.page.evaluate(() => 0);
  return performance.now() - t0;
}

/** Waits until the page's frames have come on time (no gap over 40 ms) for QUIET_MS. */
function quiet(s) {
  return s.page.evaluate(
    (quietMs) =>
      new Promise((resolve) => {
        let last = performance.now();
        let calmSince = last;
        const tick = () => {
          const now = performance.now();
          if (now - last > 40) calmSince = now;
          last = now;
          if (now - calmSince >= quietMs) resolve();
          else requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
      }),
    QUIET_MS,
  );
}

async function pass(s, editor, kind, first) {
  const latency = [];
  const windows = [];
  const mark = () => s.page.evaluate(() => performance.mark('bench-dab').startTime);
  if (kind === 'paced') {
    for (let i = 0; i < DABS; i++) {
      const from = await mark();
      latency.push(await dab(s, editor, first + i));
      await saved(editor);
      await quiet(s);
      windows.push([from, await mark()]);
    }
  } else {
    const from = await mark();
    for (let i = 0; i < DABS; i++) {
      latency.push(await dab(s, editor, first + i));
      await sleep(QUICK_GAP_MS);
    }
    await saved(editor);
    await quiet(s);
    windows.push([from, await mark()]);
  }
  return { kind, latency, windows };
}

/** A pass's figures per dab (a quick pass's per-dab figures are its sums over the dabs). */
function figures(result, longTasks, trace) {
  const perWindow = (f) => result.windows.map(([a, b]) => f(a, b));
  const within = (a, b) => longTasks.filter((t) => t.start >= a && t.start < b);
  const per = (values) => (result.kind === 'quick' ? values.map((v) => v / DABS) : values);
  const out = {
    longSum: per(perWindow((a, b) => within(a, b).reduce((n, t) => n + t.duration, 0))),
    longest: perWindow((a, b) => Math.max(0, ...within(a, b).map((t) => t.duration))),
    latency: result.latency,
    busy: [],
    biggest: [],
    parts: new Map(),
  };
  if (trace) {
    const inWindow = (a, b) => trace.top.filter((t) => t.start + trace.offset >= a && t.start + trace.offset < b);
    out.busy = per(perWindow((a, b) => inWindow(a, b).reduce((n, t) => n + (t.end - t.start), 0)));
    out.biggest = perWindow((a, b) => Math.max(0, ...inWindow(a, b).map((t) => t.end - t.start)));
    for (const [a, b] of result.windows) for (const p of trace.parts) if (p.start + trace.offset >= a && p.start + trace.offset < b) out.parts.set(p.name, (out.parts.get(p.name) ?? 0) + p.ms / DABS);
  }
  return out;
}

function merge(into, f) {
  if (!into) return { ...f, parts: new Map(f.parts), rounds: 1 };
  for (const k of ['longSum', 'longest', 'latency', 'busy', 'biggest']) into[k] = [...into[k], ...f[k]];
  for (const [n, ms] of f.parts) into.parts.set(n, (into.parts.get(n) ?? 0) + ms);
  into.rounds++;
  return into;
}

function report(name, kind, f) {
  const quick = kind === 'quick';
  console.log(
    `\n${name}, ${kind}: ${DABS} dabs on a ${WIDTH}×${HEIGHT} layer${quick ? `, ${QUICK_GAP_MS} ms apart (per dab: each pass's sum / ${DABS})` : ', each until Saved and quiet'}, ${f.rounds} round(s)`,
  );
  console.log(summary('long-task time per dab', f.longSum));
  console.log(summary(quick ? 'longest long task in a pass' : 'longest long task in a dab', f.longest));
  if (f.busy.length) {
    console.log(summary('main thread busy per dab (trace)', f.busy));
    console.log(summary(quick ? 'longest task in a pass (trace)' : 'longest task in a dab (trace)', f.biggest));
  }
  console.log(summary('pointer down → page answers up', f.latency));
  if (f.parts.size) {
    // the bench's own probes (its marks, its waits for Saved and for quiet frames) are in these too
    const line = [...f.parts.entries()]
      .sort((x, y) => y[1] - x[1])
      .slice(0, 10)
      .map(([n, ms]) => `${n} ${(ms / f.rounds).toFixed(1)}`)
      .join(', ');
    console.log(`  busy time by what the tasks did, ms per dab: ${line}`);
  }
}

/** The functions that took the most time of their own in a CPU profile. */
function topFunctions(profile, count = 25) {
  const self = new Map();
  const dt = new Map();
  for (let i = 0; i < profile.samples.length; i++) dt.set(profile.samples[i], (dt.get(profile.samples[i]) ?? 0) + (profile.timeDeltas[i + 1] ?? 0) / 1000);
  for (const node of profile.nodes) {
    const f = node.callFrame;
    const key = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber + 1}`;
    self.set(key, (self.get(key) ?? 0) + (dt.get(node.id) ?? 0));
  }
  const total = [...self.values()].reduce((a, b) => a + b, 0);
  console.log(`\nCPU profile: ${total.toFixed(0)} ms sampled; most time of their own:`);
  for (const [key, ms] of [...self.entries()].sort((a, b) => b[1] - a[1]).slice(0, count)) console.log(`  ${ms.toFixed(1).padStart(8)} ms  ${key}`);
  // the page's own functions by the time spent in them and below them
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const parent = new Map();
  for (const n of profile.nodes) for (const c of n.children ?? []) parent.set(c, n.id);
  const inclusive = new Map();
  for (const n of profile.nodes) {
    const ms = dt.get(n.id) ?? 0;
    if (!ms) continue;
    const seen = new Set();
    for (let id = n.id; id !== undefined; id = parent.get(id)) {
      const f = byId.get(id).callFrame;
      if (!f.url.includes('/assets/')) continue;
      const key = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber + 1}`;
      if (seen.has(key)) continue;
      seen.add(key);
      inclusive.set(key, (inclusive.get(key) ?? 0) + ms);
    }
  }
  console.log("the page's functions, with what they call:");
  for (const [key, ms] of [...inclusive.entries()].sort((a, b) => b[1] - a[1]).slice(0, count)) console.log(`  ${ms.toFixed(1).padStart(8)} ms  ${key}`);
}

/** One round on one build of the page: its passes' figures. */
async function round(dist, png) {
  const s = await startStudio({ dist });
  try {
    await loadPage(s);
    const editor = await newPicture(s, png);
    await s.page.evaluate(() => {
      window.__longTasks = [];
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) window.__longTasks.push({ start: e.startTime, duration: e.duration });
      }).observe({ type: 'longtask' });
    });
    const cdp = await s.context.newCDPSession(s.page);
    if (opts.profile) {
      await cdp.send('Profiler.enable');
      await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
      await cdp.send('Profiler.start');
    }
    await s.browser.startTracing(s.page, {
      categories: ['toplevel', 'devtools.timeline', 'v8.execute', 'disabled-by-default-devtools.timeline', 'blink.user_timing'],
    });
    const results = [];
    if (opts.pass !== 'quick') results.push(await pass(s, editor, 'paced', 0));
    if (opts.pass !== 'paced') results.push(await pass(s, editor, 'quick', opts.pass === 'quick' ? 0 : DABS));
    const traceBytes = await s.browser.stopTracing();
    let profile = null;
    if (opts.profile) {
      ({ profile } = await cdp.send('Profiler.stop'));
      await writeFile(opts.profile, JSON.stringify(profile));
    }
    const longTasks = await s.page.evaluate(() => window.__longTasks);
    let trace = null;
    try {
      const parsed = mainThreadTasks(JSON.parse(traceBytes.toString()), 'bench-dab');
      // the first mark of the trace is the first window's start on the page's clock
      trace = { top: parsed.top, parts: parsed.parts, offset: results[0].windows[0][0] - parsed.marks[0] };
    } catch (e) {
      console.log(`(no trace figures: ${e.message})`);
    }
    return { passes: results.map((r) => ({ kind: r.kind, figures: figures(r, longTasks, trace) })), profile };
  } finally {
    await s.close();
  }
}

const scratch = await mkdtemp(join(tmpdir(), 'qv-bench-brush-'));
try {
  const builds = (opts.dist ?? [`page=${process.env.QV_WEB_DIST}`]).map((d) => {
    const at = d.indexOf('=');
    return at > 0 ? { name: d.slice(0, at), dist: d.slice(at + 1) } : { name: d, dist: d };
  });
  console.log(`picture brush bench: ${cpus().length} cores, load average ${load()} (before); builds: ${builds.map((b) => `${b.name} (${b.dist})`).join(', ')}`);
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `color=c=white:s=${WIDTH}x${HEIGHT}`, '-frames:v', '1', join(scratch, 'wall.png')]);
  const png = await readFile(join(scratch, 'wall.png'));
  const totals = new Map();
  let profile = null;
  // rounds interleaved: each build in turn, so the machine's load falls on all alike
  for (let r = 0; r < Number(opts.rounds); r++)
    for (const b of builds) {
      const got = await round(b.dist, png);
      profile = got.profile ?? profile;
      for (const p of got.passes) totals.set(`${b.name}\0${p.kind}`, merge(totals.get(`${b.name}\0${p.kind}`), p.figures));
      console.log(`round ${r + 1}, ${b.name}: done, load average ${load()}`);
    }
  for (const [key, f] of totals) {
    const [name, kind] = key.split('\0');
    report(name, kind, f);
  }
  if (profile) topFunctions(profile);
  console.log(`\nload average ${load()} (after)`);
} finally {
  await rm(scratch, { recursive: true, force: true });
}
