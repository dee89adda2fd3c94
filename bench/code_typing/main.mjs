// What a key press costs the file editor in a large file, in headless
// Chromium against the real server (the browser tests' harness). Three files
// of --mb megabytes each (about 50 characters a line) are put in the project:
// one with LF line ends, one with CR LF, and one that mixes them (every third
// line LF, the others CR LF), beside a file of 1 KB for what a key costs
// anyway. Each is opened, the cursor put on its middle line (Ctrl+G), and
// --keys characters typed one at a time (the files typed into before stay
// unsaved: their edits are kept beside the next file's); per key press:
//
//   script   the page's thread time running script from the key until the
//            frame after it (the editor's update and its listeners: the
//            buffer's text, the unsaved mark), from Chromium's metrics
//   tasks    the same for every task of the page's thread (script, style,
//            layout, paint)
//   event    Chromium's event timing of the key (until the next paint;
//            entries under 16 ms are not reported)
//   long     the long tasks (over 50 ms) while typing, and their time
//
// It prints p50/p95/max of each and the load average before and after.
//
//   node main.mjs [--mb N] [--keys N]
// needs QV_SERVER_BIN and QV_WEB_DIST (the CMake target qv_bench_code_typing sets them).
import { cpus, loadavg } from "node:os";
import { parseArgs } from "node:util";
import {
  openCodeStudio,
  openFromTree,
} from "../../web/tests/browser/code_fixture.mjs";

const { values: opts } = parseArgs({
  options: {
    mb: { type: "string", default: "5" },
    keys: { type: "string", default: "40" },
    help: { type: "boolean", default: false },
  },
});
if (opts.help) {
  console.log("node main.mjs [--mb N] [--keys N]");
  process.exit(0);
}
const MB = Number(opts.mb);
const KEYS = Number(opts.keys);

const load = () =>
  loadavg()
    .map((v) => v.toFixed(2))
    .join(" ");

function stats(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) =>
    sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return sorted.length
    ? {
        n: sorted.length,
        p50: at(0.5),
        p95: at(0.95),
        max: sorted[sorted.length - 1],
      }
    : { n: 0, p50: NaN, p95: NaN, max: NaN };
}
const ms = (v) => (Number.isFinite(v) ? v.toFixed(1) : "-");
const line = (label, s) =>
  console.log(
    `${label.padEnd(32)} n=${String(s.n).padStart(3)}  p50 ${ms(s.p50)} ms  p95 ${ms(s.p95)} ms  max ${ms(s.max)} ms`,
  );

/** A file of about `mb` megabytes whose i-th line ends with `endOf(i)`. */
function largeFile(mb, endOf) {
  const parts = [];
  let size = 0;
  for (let i = 0; size < mb * 1e6; i++) {
    const text = `    value_${i} = compute(${i}) + other_${i % 97}  # step ${i}`;
    const end = endOf(i);
    parts.push(text, end);
    size += text.length + end.length;
  }
  return parts.join("");
}

const FILES = [
  // what, path, the end of the i-th line, megabytes
  ["small (1 KB, LF)", "big/small.txt", () => "\n", 0.001],
  ["LF", "big/lf.txt", () => "\n", MB],
  ["CR LF", "big/crlf.txt", () => "\r\n", MB],
  ["mixed", "big/mixed.txt", (i) => (i % 3 === 2 ? "\n" : "\r\n"), MB],
];

/** Types `count` characters at the cursor one at a time; answers each key's script and task time, the event timing entries over 16 ms and the long tasks. */
async function typeKeys(page, cdp, count) {
  await page.evaluate(() => {
    const w = window;
    if (w.__watching) return;
    w.__watching = true;
    new PerformanceObserver((list) => {
      for (const e of list.getEntries())
        if (e.name === "keydown") w.__events.push(e.duration);
    }).observe({ type: "event", durationThreshold: 16, buffered: false });
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) w.__long.push(e.duration);
    }).observe({ type: "longtask", buffered: false });
  });
  const frame = () =>
    page.evaluate(
      () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))),
    );
  // the page's thread time so far, in ms: running script, and every task
  const spent = async () => {
    const { metrics } = await cdp.send("Performance.getMetrics");
    const of = (name) => metrics.find((m) => m.name === name).value * 1000;
    return { script: of("ScriptDuration"), task: of("TaskDuration") };
  };
  await frame();
  await page.evaluate(() => {
    window.__long = [];
    window.__events = [];
  });
  const script = [];
  const task = [];
  for (let i = 0; i < count; i++) {
    const before = await spent();
    await page.keyboard.press(String.fromCharCode(97 + (i % 26)));
    await frame();
    const after = await spent();
    script.push(after.script - before.script);
    task.push(after.task - before.task);
  }
  await frame();
  return {
    script,
    task,
    ...(await page.evaluate(() => ({
      events: window.__events,
      long: window.__long,
    }))),
  };
}

console.log(
  `code typing bench: files of ${MB} MB, ${KEYS} key presses each; ${cpus().length} cores`,
);
console.log(`load before: ${load()}`);
const projectFiles = Object.fromEntries(
  FILES.map(([, path, endOf, mb]) => [path, largeFile(mb, endOf)]),
);
const s = await openCodeStudio({ projectFiles });
try {
  const { page } = s;
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  for (const [what, path] of FILES) {
    const lines = projectFiles[path].split(/\r\n|\n/).length;
    await openFromTree(s, path);
    const content = page.locator('[data-testid="code-editor"] .cm-content');
    await content.locator(".cm-line").first().waitFor();
    await content.click();
    await page.keyboard.press("Control+G");
    await page.keyboard.type(String(Math.ceil(lines / 2)));
    await page.keyboard.press("Enter");
    await page.keyboard.press("End");
    const got = await typeKeys(page, cdp, KEYS);
    console.log(`${what}: ${lines} lines`);
    line("  key press, script", stats(got.script));
    line("  key press, all tasks", stats(got.task));
    console.log(
      `${"  key press, event timing".padEnd(32)} ${got.events.length} over 16 ms${got.events.length ? `; those: p50 ${ms(stats(got.events).p50)} ms  max ${ms(stats(got.events).max)} ms` : ""}`,
    );
    console.log(
      `${"  long tasks while typing".padEnd(32)} ${got.long.length} (${ms(got.long.reduce((a, b) => a + b, 0))} ms in all)`,
    );
  }
} finally {
  await s.close();
}
console.log(`load after: ${load()}`);
