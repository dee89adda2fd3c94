// What the conversation browser tests share: the page built against the local
// remote service, the fake `claude`, a studio whose Claude Code turn runs long,
// the account's service answering the page's turns.
import { after } from 'node:test';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { api, buildLocalRemoteBundle, modelListed, startFakeService, startRegisteredRemote, startStudio, waitFor } from './harness.mjs';

export const here = dirname(fileURLToPath(import.meta.url));
export const CUT_SHORT = 'This turn was cut short — the agent may have done more than is shown';
export const fakeClaude = resolve(here, '../../../tests/fixtures/claude/claude');
export const shots = process.env.QV_WEB_SHOTS;
export const shot = (page, name) => (shots ? page.screenshot({ path: join(shots, `conversation-corners-${name}.png`) }) : null);

export const scratch = await mkdtemp(join(tmpdir(), 'qv-web-corners-'));
export const dist = await buildLocalRemoteBundle(join(scratch, 'bundle'));
after(() => rm(scratch, { recursive: true, force: true }));

export const claudeModel = (base) => api(base, '/api/ui-state/selected-model', { method: 'PUT', body: JSON.stringify({ provider: 'claude_code', id: 'sonnet' }) });

export async function openPanel(page, origin) {
  await page.goto(origin + '/');
  await page.waitForSelector('#boot-splash', { state: 'detached' });
  const panel = page.getByRole('complementary', { name: 'Agent panel' });
  if (!(await panel.count())) await page.keyboard.press('Control+Shift+A');
  return modelListed(panel);
}

export const logLines = async (file) =>
  (await readFile(file, 'utf8').catch(() => ''))
    .split('\n')
    .filter(Boolean)
    .map((l) => JSON.parse(l));
export const turnStarts = async (file) => (await logLines(file)).filter((l) => l.argv?.includes('--include-partial-messages'));
export const alive = (pid) => {
  try {
    return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
};

/** Resolves once every request the page has made so far to `path` has been answered or has failed. */
export const settled = (requests, path) => Promise.all(requests.filter((r) => new URL(r.url()).pathname === path).map((r) => r.response().catch(() => null)));

/**
 * A studio whose Claude Code turn runs long (400 steps, one every 40 ms): `body` gets the
 * studio, its agent panel and the agent's start line once the turn is under way.
 */
export async function withLongTurn(name, body, prompt = 'steps 400 every 40') {
  const remote = await startRegisteredRemote();
  const log = join(scratch, `claude-${name}.jsonl`);
  const s = await startStudio({ services: [remote], project: true, dist, accountToken: 'account-token-1', serverEnv: { QUORVANE_CLAUDE: fakeClaude, FAKE_CLAUDE_LOG: log } });
  try {
    await claudeModel(s.server.base);
    const panel = await openPanel(s.page, s.site.origin);
    await panel.getByRole('textbox', { name: 'Message' }).fill(prompt);
    await panel.getByRole('button', { name: 'Send' }).click();
    const [agent] = await waitFor(() => turnStarts(log).then((l) => (l.length ? l : null)), { what: 'the agent started' });
    await body(s, panel, agent);
  } finally {
    await s.close();
  }
}

export const frame = (event) => `data: ${JSON.stringify(event)}\n\n`;

/**
 * The account's service on its fixed port, answering the page's turns: each run it is sent is
 * kept in `runs`, its event stream's head written, and `answer(res, body, runs)` writes the rest.
 */
export async function startTurnService(answer) {
  const runs = [];
  const remote = await startFakeService(
    8002,
    (req) => (req.url === '/api/v1/auth/me' ? { body: { id: 'u1', email: 'ada@example.com' } } : { status: 404, body: { detail: 'not here' } }),
    (req, res, text) => {
      if (req.url !== '/api/v1/lifecycle/run') return false;
      const body = JSON.parse(text);
      runs.push(body);
      res.writeHead(200, { 'access-control-allow-origin': req.headers.origin ?? '*', 'content-type': 'text/event-stream' });
      answer(res, body, runs);
      return true;
    },
  );
  return { remote, runs };
}
