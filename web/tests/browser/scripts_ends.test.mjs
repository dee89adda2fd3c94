// How the Scripts list tells a run's end: the exit code a run ended with, and a run that never
// started (its program is missing) as such, not as an exit with an unknown code.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { api, startStudio, waitFor } from './harness.mjs';

let s;
before(async () => {
  s = await startStudio({ project: true });
  await s.page.goto(s.site.origin + '/');
  await s.page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
});
after(async () => {
  await s?.close();
});

test("each run's end is told as it happened", async () => {
  const cases = [
    { title: 'Clean', command: 'true', state: 'done', shown: 'done' },
    { title: 'Three', command: 'exit 3', state: 'failed', shown: 'exited with code 3' },
    { title: 'Missing', command: 'dir', shell: 'cmd', state: 'failed', shown: 'did not start' },
  ];
  for (const c of cases) {
    const saved = await api(s.server.base, '/api/scripts/saved', { method: 'POST', body: JSON.stringify({ title: c.title, command: c.command, shell: c.shell }) });
    await api(s.server.base, '/api/scripts/saved/run', { method: 'POST', body: JSON.stringify({ id: saved.id, params: {} }) }).catch(() => null);
    await waitFor(async () => (await api(s.server.base, '/api/scripts')).runs.find((r) => r.script === saved.id && r.state === c.state), { what: `${c.title} ended` });
  }
  await s.page.getByRole('tab', { name: 'Scripts' }).click();
  const list = s.page.getByRole('list', { name: 'Scripts' });
  for (const c of cases) {
    const state = list.getByRole('listitem', { name: c.title, exact: true }).locator('.script-state');
    const shown = () => state.textContent({ timeout: 1000 }).catch(() => null);
    await waitFor(async () => (await shown()) === c.shown, { what: `${c.title} shown as "${c.shown}"`, timeoutMs: 20_000 }).catch(() => null);
    assert.equal(await shown(), c.shown, c.title);
  }
  if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'scripts-ends.png') });
});

test("a restarted run's end shows before the new run begins", async () => {
  const header = '$ echo "tick-$$"; sleep 300';
  const saved = await api(s.server.base, '/api/scripts/saved', { method: 'POST', body: JSON.stringify({ title: 'Loop', command: 'echo "tick-$$"; sleep 300' }) });
  const run = (restart) => api(s.server.base, '/api/scripts/saved/run', { method: 'POST', body: JSON.stringify({ id: saved.id, params: {}, restart }) });
  let pid = (await run(false)).pid;
  await s.page.getByRole('tab', { name: 'Scripts' }).click();
  await s.page.getByRole('list', { name: 'Scripts' }).getByRole('listitem', { name: 'Loop', exact: true }).getByRole('button', { name: 'Open Loop' }).click();
  const rows = s.page.locator('.scripts-open .xterm-rows');
  await rows.getByText(`tick-${pid}`).waitFor();
  // the rows at the bottom of the view, as shown
  const shown = async () =>
    (await rows.innerText())
      .split('\n')
      .map((line) => line.trim())
      .filter(Boolean);
  // the two runs meet in one place: each restart is a fresh chance for the old run's end to come late
  for (let i = 0; i < 10; i++) {
    const before = pid;
    pid = (await run(true)).pid;
    await rows.getByText(`tick-${pid}`).waitFor();
    const lines = await shown();
    assert.deepEqual(lines.slice(-4), [`tick-${before}`, '[stopped]', header, `tick-${pid}`], `restart ${i + 1}:\n${lines.join('\n')}`);
  }
  if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'scripts-restarted.png') });
  await api(s.server.base, '/api/scripts/stop', { method: 'POST', body: JSON.stringify({ dir: '@saved', script: saved.id }) }).catch(() => null);
});
