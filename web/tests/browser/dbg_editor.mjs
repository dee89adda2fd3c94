import { readFile } from 'node:fs/promises';
import { execFileSync } from 'node:child_process';
import { api, startStudio } from './harness.mjs';
execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=160x120', '-frames:v', '1', '/tmp/wt124-dbg/sky.png']);
const png = await readFile('/tmp/wt124-dbg/sky.png');
const s = await startStudio({ project: true });
try {
  s.page.on('console', (m) => console.log('console', m.type(), m.text()));
  s.page.on('pageerror', (e) => console.log('pageerror', e.message));
  s.page.on('response', (r) => { if (r.url().includes('/api/media')) console.log('resp', r.request().method(), r.url().replace(s.server.base, ''), r.status()); });
  await s.page.goto(s.site.origin + '/');
  await s.page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
  await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Studio', exact: true }).click();
  await s.page.getByRole('menu', { name: 'Studio' }).getByRole('menuitemcheckbox', { name: 'Media' }).click();
  const media = s.page.locator('section.workspace[aria-label="Media"]');
  await media.getByRole('textbox', { name: 'New project name' }).fill('Holiday');
  await media.getByRole('button', { name: 'Create' }).click();
  const editor = media.locator('.picture-editor');
  await editor.waitFor();
  await editor.locator('input[type=file]').setInputFiles({ name: 'sky.png', mimeType: 'image/png', buffer: png });
  await new Promise((r) => setTimeout(r, 5000));
  console.log(await editor.locator('.editor-save').allTextContents());
  const [p] = await api(s.server.base, '/api/media/projects');
  console.log(JSON.stringify(await api(s.server.base, `/api/media/projects/${p.id}/session`)).slice(0, 400));
  await s.page.screenshot({ path: '/tmp/wt124-dbg/a.png' });
} finally {
  await s.close();
}
