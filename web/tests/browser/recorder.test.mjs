// "Record the screen" from the menu, as a user does it: the page records the
// shared screen itself and writes the file chunk by chunk through the real
// recorder commands (quorvane_desktop_call); the kept file plays.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readdir, stat } from 'node:fs/promises';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { startStudio, waitFor } from './harness.mjs';
import { routeDesktopCommands } from './desktopCall.mjs';

const run = promisify(execFile);

/** The studio on a project with Chromium's stand-in screen (taken without asking), the page booted; `init` runs before the page's scripts. */
async function studioThatRecords(init) {
  const s = await startStudio({ project: true, browserArgs: ['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream', '--auto-select-desktop-capture-source=Entire screen'] });
  let desktop = null;
  try {
    if (init) await s.context.addInitScript(init);
    desktop = await routeDesktopCommands(s.context, ['recorder_file_open', 'recorder_file_append', 'recorder_file_close'], [s.projectDir]);
    await s.page.goto(s.site.origin + '/');
    await s.page.waitForSelector('#boot-splash', { state: 'detached' });
  } catch (error) {
    await desktop?.close();
    await s.close();
    throw error;
  }
  const menu = s.page.getByRole('menubar').getByRole('menuitem', { name: 'Application' });
  return {
    s,
    menu,
    calls: () => s.page.evaluate(() => window.__desktopCalls.map((c) => ({ name: c.name, args: c.args }))),
    shot: async (name) => {
      if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, `recorder-${name}.png`) });
    },
    close: async () => {
      await desktop.close();
      await s.close();
    },
  };
}

test('a recording started and stopped from the menu lands in video/media as a playable file', async () => {
  const { s, menu, calls, shot, close } = await studioThatRecords();
  try {
    await menu.click();
    await s.page.getByRole('menuitem', { name: 'Record the screen' }).click();
    await waitFor(async () => (await calls()).filter((c) => c.name === 'recorder_file_append').length >= 2, { what: 'two chunks appended' });
    await menu.click();
    await shot('recording');
    await s.page.getByRole('menuitem', { name: 'Stop recording' }).click();
    await s.page.getByText('Recording saved').waitFor();
    await shot('saved');

    const folder = join(s.projectDir, 'video', 'media');
    const files = await readdir(folder);
    assert.equal(files.length, 1, files.join(', '));
    // the card names it as the project's tree does
    await s.page.getByText(`video/media/${files[0]}`, { exact: true }).waitFor();
    assert.match(files[0], /^Recording \d{4}-\d{2}-\d{2} \d{2}-\d{2}-\d{2}\.(mp4|webm)$/);
    const made = await calls();
    const opened = made.find((c) => c.name === 'recorder_file_open');
    assert.equal(opened.args.projectRoot, s.projectDir);
    assert.equal(files[0].endsWith('.' + opened.args.kind), true);
    assert.deepEqual(made.at(-1), { name: 'recorder_file_close', args: { id: 1, keep: true } });
    const bytes = made.filter((c) => c.name === 'recorder_file_append').reduce((n, c) => n + c.args.bytes, 0);
    assert.equal((await stat(join(folder, files[0]))).size, bytes);

    const { stdout } = await run('ffprobe', ['-v', 'error', '-count_frames', '-show_entries', 'format=duration:stream=codec_type,nb_read_frames', '-of', 'json', join(folder, files[0])]);
    const probed = JSON.parse(stdout);
    const video = probed.streams.find((st) => st.codec_type === 'video');
    assert.ok(video && Number(video.nb_read_frames) > 0, stdout);
    assert.ok(Number(probed.format.duration ?? 0) > 0 || Number(video.nb_read_frames) > 1, stdout);
  } finally {
    await close();
  }
});

test('a window whose recorder takes no container says so and writes nothing', async () => {
  // what a WebKitGTK without GStreamer's transcoder answers for every type
  const { s, menu, calls, shot, close } = await studioThatRecords(() => {
    MediaRecorder.isTypeSupported = () => false;
  });
  try {
    await menu.click();
    await s.page.getByRole('menuitem', { name: 'Record the screen' }).click();
    await s.page.getByText('The recording did not start').waitFor();
    await s.page.getByText('This window has no video recorder', { exact: true }).waitFor();
    await shot('no-container');
    await menu.click();
    await s.page.getByRole('menuitem', { name: 'Record the screen' }).waitFor();
    assert.deepEqual(await calls(), []);
  } finally {
    await close();
  }
});
