// Shared steps of the studio workspaces' browser tests: a developer account
// (the studios are theirs), a window loaded, bringing a workspace forward
// through the Studio menu, a media project's database and assets, the picture
// editor's projects, pictures and tabs, clips made by ffmpeg with their
// length, and whether the page answers a click.
import { execFileSync } from 'node:child_process';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { api, startFakeService, TOKEN, waitFor } from './harness.mjs';

/** The fake remote service on 8002 (private network) answering for a developer account. */
export function startDeveloperAccount() {
  return startFakeService(8002, (req) => {
    if (req.url === '/api/v1/auth/me') return { body: { id: 'u1', email: 'ada@example.com', is_quorvane_dev: true } };
    return { status: 404, body: { detail: 'not here' } };
  });
}

/** Loads (or reloads) a window, the studio's own unless told, and waits for its splash to go. */
export async function loadPage(s, page = s.page) {
  await page.goto(s.site.origin + '/', { waitUntil: 'domcontentloaded' });
  await page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
}

/** The workspace's section, brought forward; one already in front is used as it is (the menu would only toggle it). */
export async function openWorkspace(page, label) {
  const section = page.locator(`section.workspace[aria-label="${label}"]`);
  if (await section.isVisible()) return section;
  await page.getByRole('menubar').getByRole('menuitem', { name: 'Studio', exact: true }).click();
  await page.getByRole('menu', { name: 'Studio' }).getByRole('menuitemcheckbox', { name: label }).click();
  await section.waitFor();
  return section;
}

/** Runs `statement` on a media project's database (project.db, or the scenes' scenes.db) through sqlite3, waiting out the server's writes. */
export function mediaSql(s, projectId, statement, file = 'project.db') {
  const db = join(s.home, '.quorvane', 'mediaeditor', 'projects', projectId, file);
  return execFileSync('sqlite3', ['-cmd', '.timeout 30000', db, statement], { encoding: 'utf8' }).trim();
}

/** The status of a media project's asset at `path` under the project (`assets/{hash}` or `scenes/assets/{hash}`). */
export async function mediaAssetStatus(s, projectId, path) {
  return (await fetch(`${s.server.base}/api/media/projects/${projectId}/${path}`, { headers: { 'x-quorvane-token': TOKEN } })).status;
}

/** The 3D editor of a window, after a fresh load. */
export async function threeDEditorIn(s, page) {
  await loadPage(s, page);
  return openWorkspace(page, '3D Editor');
}

/** Two pictures made by ffmpeg in `dir`, as their PNG bytes: a plain white card (200 × 150) and a test picture, the sky (160 × 120). */
export async function makePictures(dir) {
  const made = {};
  for (const [name, source] of [
    ['card', 'color=c=white:s=200x150'],
    ['sky', 'testsrc=size=160x120'],
  ]) {
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', source, '-frames:v', '1', join(dir, `${name}.png`)]);
    made[name] = await readFile(join(dir, `${name}.png`));
  }
  return made;
}

/** A media project's picture session, and the titles of its open tabs. */
export const pictureSession = (s, projectId) => api(s.server.base, `/api/media/projects/${projectId}/session`);
export const pictureTitles = async (s, projectId) => (await pictureSession(s, projectId)).tabs.map((t) => t.title);

/** A new media project made in the studio's window: its picture editor there, and the project. */
export async function createPictureProject(s, name) {
  const media = await openWorkspace(s.page, 'Media');
  await media.getByRole('textbox', { name: 'New project name' }).fill(name);
  await media.getByRole('button', { name: 'Create' }).click();
  const editor = media.getByRole('region', { name: `Project ${name}` }).locator('.picture-editor');
  await editor.waitFor();
  const project = await waitFor(async () => (await api(s.server.base, '/api/media/projects')).find((p) => p.name === name), { what: `the project ${name}` });
  return { editor, project };
}

/** The picture editor of a project in a window, after a fresh load, opened from the project list. */
export async function openPictureProject(s, page, name) {
  await loadPage(s, page);
  const media = await openWorkspace(page, 'Media');
  await media
    .getByRole('list', { name: 'Media projects' })
    .getByRole('button', { name: new RegExp(`^${name}`) })
    .click();
  const editor = media.getByRole('region', { name: `Project ${name}` }).locator('.picture-editor');
  await editor.waitFor();
  return editor;
}

export const pictureTabs = (editor) => editor.getByRole('tablist', { name: 'Open pictures' });

/** Opens a PNG in the editor as a new tab, and waits for the tab. */
export async function openPicture(editor, name, buffer) {
  await editor.locator('input[type=file]').setInputFiles({ name, mimeType: 'image/png', buffer });
  await pictureTabs(editor)
    .getByRole('tab', { name: new RegExp(name.replace('.png', '')) })
    .waitFor();
}

/** Closes the tab `title` in the editor, and waits until the project holds just `left` open. */
export async function closePicture(s, editor, projectId, title, left) {
  await editor.getByRole('button', { name: `Close ${title}` }).click();
  await waitFor(async () => (await pictureTitles(s, projectId)).join() === left.join(), { what: `${title} closed in the project` });
}

/** A clip with a test picture and a tone, as the editor's users bring them. */
export function makeClip(file, seconds, size = '320x240') {
  execFileSync('ffmpeg', [
    '-v',
    'error',
    '-y',
    '-f',
    'lavfi',
    '-i',
    `testsrc=size=${size}:rate=25:duration=${seconds}`,
    '-f',
    'lavfi',
    '-i',
    `sine=frequency=440:duration=${seconds}`,
    '-c:v',
    'libx264',
    '-preset',
    'ultrafast',
    '-pix_fmt',
    'yuv420p',
    '-c:a',
    'aac',
    '-shortest',
    file,
  ]);
  return file;
}

export function mediaDuration(file) {
  return Number(execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', file], { encoding: 'utf8' }).trim());
}

/** Whether the page answers a click within `withinMs`: the Studio menu opens and closes again. */
export async function answersClick(page, withinMs) {
  const menu = page.getByRole('menu', { name: 'Studio' });
  await page.getByRole('menubar').getByRole('menuitem', { name: 'Studio', exact: true }).click({ timeout: withinMs });
  await menu.waitFor({ timeout: withinMs });
  await page.keyboard.press('Escape');
  await menu.waitFor({ state: 'detached', timeout: withinMs });
}
