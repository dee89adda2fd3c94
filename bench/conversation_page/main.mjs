// What a long conversation costs the agent panel, in headless Chromium
// against the real server (the browser tests' harness) and the fake Claude
// Code of tests/fixtures. A conversation of --turns turns (a prompt, a
// Markdown answer and a tool call each, about 5 KB a turn) is stored through
// the API, opened from the panel's list, and then:
//
//   keys   --keys characters typed into the composer one at a time; per key
//          press: the page's own handling time (keydown until the input
//          event's handlers are done and the layout they caused is made) and
//          Chromium's event timing of the key (until the next paint; entries
//          under 16 ms are not reported and count as "<16")
//   turn   a fake turn of --steps tool calls, --every ms apart: the saves it
//          sends (PUT /api/conversations/{id}), the most of them in flight at
//          once, each one's bytes, and what building each body cost the
//          page's thread (the page's "conversation save body" measures)
//
// It prints p50/p95/max for each, the number of turn rows in the page, and the
// load average before and after.
//
//   node main.mjs [--turns N] [--keys N] [--steps N] [--every MS]
// needs QV_SERVER_BIN and QV_WEB_DIST (the CMake target qv_bench_conversation_page sets them).
import { mkdtemp, rm } from 'node:fs/promises';
import { cpus, loadavg, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { api, modelListed, startStudio, waitFor } from '../../web/tests/browser/harness.mjs';

const { values: opts } = parseArgs({
  options: {
    turns: { type: 'string', default: '400' },
    keys: { type: 'string', default: '40' },
    steps: { type: 'string', default: '40' },
    every: { type: 'string', default: '150' },
    help: { type: 'boolean', default: false },
  },
});
if (opts.help) {
  console.log('node main.mjs [--turns N] [--keys N] [--steps N] [--every MS]');
  process.exit(0);
}
const TURNS = Number(opts.turns);
const KEYS = Number(opts.keys);
const STEPS = Number(opts.steps);
const EVERY = Number(opts.every);

const here = dirname(fileURLToPath(import.meta.url));
const fakeClaude = resolve(here, '../../tests/fixtures/claude/claude');
const load = () =>
  loadavg()
    .map((v) => v.toFixed(2))
    .join(' ');

function stats(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return sorted.length ? { n: sorted.length, p50: at(0.5), p95: at(0.95), max: sorted[sorted.length - 1] } : { n: 0, p50: NaN, p95: NaN, max: NaN };
}
const ms = (v) => (Number.isFinite(v) ? v.toFixed(1) : '-');
const line = (label, s, unit = 'ms') => console.log(`${label.padEnd(44)} n=${String(s.n).padStart(3)}  p50 ${ms(s.p50)} ${unit}  p95 ${ms(s.p95)} ${unit}  max ${ms(s.max)} ${unit}`);

/** A stored conversation of `turns` turns: a prompt, an answer in Markdown, a tool call with its output. */
function longConversation(turns) {
  const start = Date.now() - turns * 60_000;
  const messages = [];
  const paragraph = (i) => `Turn ${i}: the parser reads the header once and keeps **what it found** in the table; \`lookup(name)\` answers from it. `.repeat(6);
  for (let i = 0; i < turns; i++) {
    const t = start + i * 60_000;
    messages.push({ id: `u-${i}`, kind: 'user_prompt', timestamp: t, text: `Question ${i}: why does step ${i} read the table twice?` });
    messages.push({
      id: `a-${i}`,
      kind: 'assistant_turn',
      timestamp: t + 1000,
      text: `## Answer ${i}\n\n${paragraph(i)}\n\n- one\n- two\n- three\n\n\`\`\`c\nint main(void) { return ${i}; }\n\`\`\`\n\n${paragraph(i)}`,
    });
    messages.push({
      id: `c-${i}:toolu_${i}`,
      kind: 'tool_call',
      timestamp: t + 2000,
      toolId: `toolu_${i}`,
      name: 'Bash',
      input: { command: `grep -n table src/step_${i}.c` },
      status: 'done',
      output: Array.from({ length: 24 }, (_, k) => `src/step_${i}.c:${k + 1}: table[${k}] = lookup("name_${k}");`).join('\n'),
    });
  }
  return { revision: 0, title: `Long conversation (${turns} turns)`, created_at: String(start), updated_at: String(Date.now()), messages, model_selection: { provider: 'claude_code', id: 'sonnet' }, platform: 'code' };
}

/** Types `count` characters into the composer one at a time; answers each key's page handling time, the event timing entries over 16 ms and the long tasks' time. */
async function typeKeys(page, box, count) {
  await page.evaluate(() => {
    const w = window;
    w.__keys = [];
    w.__events = [];
    w.__long = [];
    if (!w.__watching) {
      w.__watching = true;
      let t0 = null;
      window.addEventListener('keydown', (e) => (t0 = e.timeStamp), { capture: true });
      window.addEventListener('input', () => {
        if (t0 === null) return;
        void document.documentElement.offsetHeight; // the layout the key caused
        w.__keys.push(performance.now() - t0);
        t0 = null;
      });
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) if (e.name === 'keydown') w.__events.push(e.duration);
      }).observe({ type: 'event', durationThreshold: 16, buffered: false });
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) w.__long.push(e.duration);
      }).observe({ type: 'longtask', buffered: false });
    }
  });
  await box.click();
  const frame = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
  await frame();
  await page.evaluate(() => (window.__long = []));
  for (let i = 0; i < count; i++) {
    await page.keyboard.press(String.fromCharCode(97 + (i % 26)));
    await frame();
  }
  await frame();
  const got = await page.evaluate(() => ({ keys: window.__keys, events: window.__events, long: window.__long }));
  await box.fill('');
  return got;
}

function printKeys(label, { keys, events, long }) {
  line(`key press, page handling${label}`, stats(keys));
  console.log(`${`key press, event timing${label}`.padEnd(44)} n=${String(keys.length).padStart(3)}  ${events.length} over 16 ms${events.length ? `; those: p50 ${ms(stats(events).p50)} ms  max ${ms(stats(events).max)} ms` : ''}`);
  console.log(`${`long tasks while typing${label}`.padEnd(44)} ${long.length} (${ms(long.reduce((a, b) => a + b, 0))} ms in all)`);
}

console.log(`conversation page bench: ${TURNS} turns, ${KEYS} key presses, a turn of ${STEPS} steps ${EVERY} ms apart; ${cpus().length} cores`);
console.log(`load before: ${load()}`);
const scratch = await mkdtemp(join(tmpdir(), 'qv-bench-conversation-'));
const s = await startStudio({ project: true, serverEnv: { QUORVANE_CLAUDE: fakeClaude, FAKE_CLAUDE_LOG: join(scratch, 'claude.jsonl') } });
try {
  await api(s.server.base, '/api/ui-state/selected-model', { method: 'PUT', body: JSON.stringify({ provider: 'claude_code', id: 'sonnet' }) });
  const id = crypto.randomUUID();
  const record = longConversation(TURNS);
  await api(s.server.base, `/api/conversations/${id}`, { method: 'PUT', body: JSON.stringify(record) });
  console.log(`stored: ${record.messages.length} messages, ${(JSON.stringify(record).length / 1e6).toFixed(2)} MB`);

  const { page } = s;
  await page.goto(s.site.origin + '/');
  await page.waitForSelector('#boot-splash', { state: 'detached' });
  await page.keyboard.press('Control+Shift+A');
  const panel = await modelListed(page.getByRole('complementary', { name: 'Agent panel' }));
  // the same key presses with no conversation open: what the page costs without the turns
  printKeys(' (no conversation)', await typeKeys(page, panel.getByRole('textbox', { name: 'Message' }), KEYS));
  await panel.getByRole('button', { name: 'Earlier conversations' }).click();
  await panel.getByRole('list', { name: 'Conversations' }).getByText(record.title).click();
  const log = panel.getByRole('log', { name: 'Conversation' });
  await log.locator('.turn-user', { hasText: `Question ${TURNS - 1}:` }).waitFor();
  console.log(`turn rows drawn: ${await log.locator(".turn-user, .turn-assistant, .turn-tool").count()} (of ${TURNS * 3})`);

  // ---- key presses ----
  const box = panel.getByRole('textbox', { name: 'Message' });
  printKeys(` (${TURNS} turns)`, await typeKeys(page, box, KEYS));

  // ---- a long turn's saves ----
  await page.evaluate(() => performance.clearMeasures('conversation save body'));
  const path = `/api/conversations/${id}`;
  let inFlight = 0;
  let mostInFlight = 0;
  const puts = [];
  const isSave = (r) => r.method() === 'PUT' && new URL(r.url()).pathname === path;
  const done = (r) => {
    if (isSave(r)) inFlight -= 1;
  };
  page.on('request', (r) => {
    if (!isSave(r)) return;
    inFlight += 1;
    mostInFlight = Math.max(mostInFlight, inFlight);
    puts.push(r.postDataBuffer()?.length ?? 0);
  });
  page.on('requestfinished', done);
  page.on('requestfailed', done);
  const started = Date.now();
  await box.fill(`steps ${STEPS} every ${EVERY}`);
  await panel.getByRole('button', { name: 'Send' }).click();
  await log
    .getByText(`took ${STEPS} steps`)
    .waitFor({ timeout: 60_000 })
    .catch(async (error) => {
      if (process.env.QV_BENCH_SHOT) await page.screenshot({ path: process.env.QV_BENCH_SHOT });
      throw error;
    });
  await waitFor(async () => (await panel.getByRole('button', { name: 'Stop', exact: true }).count()) === 0 && inFlight === 0, { what: 'the turn over and its saves answered' });
  const turnMs = Date.now() - started;
  const builds = await page.evaluate(() => performance.getEntriesByName('conversation save body').map((e) => e.duration));
  const stored = await api(s.server.base, path);
  console.log(`turn: ${turnMs} ms, ${puts.length} saves, at most ${mostInFlight} in flight; stored ${stored.messages.length} messages`);
  line('save body build (page thread)', stats(builds));
  line('save bytes', stats(puts.map((b) => b / 1e6)), 'MB');
} finally {
  await s.close();
  await rm(scratch, { recursive: true, force: true });
}
console.log(`load after: ${load()}`);
