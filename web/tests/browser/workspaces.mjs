// Shared steps of the studio workspaces' browser tests: a developer account
// (the studios are theirs), the page loaded, bringing a workspace forward
// through the Studio menu, clips made by ffmpeg with their length, and
// whether the page answers a click.
import { execFileSync } from 'node:child_process';
import { startFakeService } from './harness.mjs';

/** The fake remote service on 8002 (private network) answering for a developer account. */
export function startDeveloperAccount() {
  return startFakeService(8002, (req) => {
    if (req.url === '/api/v1/auth/me') return { body: { id: 'u1', email: 'ada@example.com', is_quorvane_dev: true } };
    return { status: 404, body: { detail: 'not here' } };
  });
}

/** Loads (or reloads) the page and waits for its splash to go. */
export async function loadPage(s) {
  await s.page.goto(s.site.origin + '/', { waitUntil: 'domcontentloaded' });
  await s.page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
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

/** A clip with a test picture and a tone, as the editor's users bring them. */
export function makeClip(file, seconds, size = '320x240') {
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `testsrc=size=${size}:rate=25:duration=${seconds}`, '-f', 'lavfi', '-i', `sine=frequency=440:duration=${seconds}`,
    '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', file]);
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
