// The media studio's renders and dictation and the video editor's timeline,
// for a developer account (private network: the fake remote service on 8002
// answers the account record), on the real server. Venice is a loopback fake
// for both pictures and transcription; the clips are made by ffmpeg here.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmod, mkdir, mkdtemp, readdir, readFile, realpath, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { delimiter, join } from 'node:path';
import { execFileSync } from 'node:child_process';
import { api, buildLocalRemoteBundle, holdProjectTakeUp, makeFixtureProject, startFakeService, startStudio, TOKEN, waitFor } from './harness.mjs';
import { answersClick as answersStudioClick, loadPage as loadStudioPage, makeClip as makeStudioClip, mediaDuration, openWorkspace as openStudioWorkspace } from './workspaces.mjs';

const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';
const HEARD = 'a lighthouse at dawn';

let s;
let remote;
let venice;
let scratch;
const vendorCalls = [];
// renders Venice holds until the test lets them go (a prompt with "slow" in it)
const heldRenders = [];

async function shot(name) {
  if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, `media-studio-${name}.png`) });
}

const openWorkspace = (label) => openStudioWorkspace(s.page, label);

const makeClip = (name, seconds, size) => makeStudioClip(join(scratch, name), seconds, size);
const duration = mediaDuration;

before(async () => {
  remote = await startFakeService(8002, (req) => {
    if (req.url === '/api/v1/auth/me') return { body: { id: 'u1', email: 'ada@example.com', is_quorvane_dev: true } };
    if (req.url === '/api/v1/projects' && req.method === 'POST') return { body: { id: 'p-1' } };
    return { status: 404, body: { detail: 'not here' } };
  });
  venice = await startFakeService(
    0,
    (req, body) => {
      vendorCalls.push({ url: req.url, auth: req.headers.authorization, body });
      if (req.url === '/api/v1/image/generate') return { body: { images: [PNG] } };
      if (req.url === '/api/v1/audio/transcriptions') return { body: { text: HEARD } };
      return { status: 404, body: { error: 'not here' } };
    },
    (req, res, body) => {
      if (req.url !== '/api/v1/image/generate' || !body.includes('slow')) return false;
      heldRenders.push(() => res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify({ images: [PNG] })));
      return true;
    },
  );
  scratch = await mkdtemp(join(tmpdir(), 'qv-web-media-'));
  const dist = await buildLocalRemoteBundle(scratch);
  // The server's ffmpeg reads an export's inputs at their own pace (-re), so an export lasts as
  // long as its timeline and a test can act while it runs; every other run is ffmpeg's own.
  const ffmpeg = execFileSync('sh', ['-c', 'command -v ffmpeg'], { encoding: 'utf8' }).trim();
  await mkdir(join(scratch, 'bin'));
  await writeFile(
    join(scratch, 'bin', 'ffmpeg'),
    `#!/bin/sh
paced=false
for a; do [ "$a" = -progress ] && paced=true; done
$paced || exec '${ffmpeg}' "$@"
n=$#
while [ $n -gt 0 ]; do a=$1; shift; [ "$a" = -i ] && set -- "$@" -re; set -- "$@" "$a"; n=$((n - 1)); done
exec '${ffmpeg}' "$@"
`,
  );
  await chmod(join(scratch, 'bin', 'ffmpeg'), 0o755);
  // The server's ffprobe holds the one probe that takes the "hold-probe" mark (an export's
  // planning, when the test marks it before Export) until the test writes to probe.fifo.
  const ffprobe = execFileSync('sh', ['-c', 'command -v ffprobe'], { encoding: 'utf8' }).trim();
  execFileSync('mkfifo', [join(scratch, 'probe.fifo')]);
  await writeFile(
    join(scratch, 'bin', 'ffprobe'),
    `#!/bin/sh
if mv '${join(scratch, 'hold-probe')}' '${join(scratch, 'probing')}' 2>/dev/null; then cat '${join(scratch, 'probe.fifo')}' >/dev/null; fi
exec '${ffprobe}' "$@"
`,
  );
  await chmod(join(scratch, 'bin', 'ffprobe'), 0o755);
  s = await startStudio({
    project: true,
    dist,
    accountToken: 'account-token-1',
    // the export's info lines say what became of an export the test gave up
    serverEnv: {
      QUORVANE_PROVIDER_HOST_VENICE: venice.url,
      PATH: join(scratch, 'bin') + delimiter + process.env.PATH,
      QUORVANE_LOG: 'quorvane_server::video_export=info',
      // a folder whose sync fails, named in this file while a test wants it (the build's shim)
      ...(process.env.QV_FAIL_FOLDER_SYNC_LIB ? { LD_PRELOAD: process.env.QV_FAIL_FOLDER_SYNC_LIB, QV_FAIL_FOLDER_SYNC_FILE: join(scratch, 'failing-folder') } : {}),
    },
    userFiles: { 'providers.json': JSON.stringify([{ kind: 'venice', api_key: 'v-key', base_url: '', connected_at: 1 }]) },
    browserArgs: ['--use-fake-device-for-media-stream'],
  });
  await s.page.goto(s.site.origin + '/');
  await s.page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
  await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Studio', exact: true }).click();
  await s.page.getByRole('menu', { name: 'Studio' }).getByRole('menuitemcheckbox', { name: 'Video Editor' }).waitFor();
  await s.page.keyboard.press('Escape');
});
after(async () => {
  await s?.close();
  await remote?.close();
  await venice?.close();
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

test('media: the providers show without their keys; a provider that is not connected refuses in its words, a connected one renders into the gallery', async () => {
  const media = await openWorkspace('Media');
  await media.getByRole('tab', { name: 'Generate' }).click();
  const providers = media.getByRole('list', { name: 'Image providers' });
  await providers.getByRole('listitem').filter({ hasText: 'Venice' }).getByText('Connected', { exact: true }).waitFor();
  await providers.getByRole('listitem').filter({ hasText: 'ModelsLab' }).getByText('Not connected').waitFor();
  assert.ok(!(await media.textContent()).includes('v-key'), 'no key on the page');

  const form = media.getByRole('form', { name: 'Render a picture' });
  const model = form.getByRole('combobox').first();
  await model.selectOption('modelslab/flux-2-pro');
  await form.getByText('ModelsLab is not connected: a render will say so.').waitFor();
  await form.getByRole('textbox', { name: 'Prompt', exact: true }).fill('a grey heron');
  await form.getByRole('button', { name: 'Generate' }).click();
  await media
    .getByRole('listitem', { name: 'Render: a grey heron' })
    .getByRole('alert')
    .getByText(/^ModelsLab is not connected/)
    .waitFor();

  await model.selectOption('venice/z-image-turbo');
  await form.getByRole('textbox', { name: 'Prompt', exact: true }).fill('a red fox');
  await form.getByRole('button', { name: 'Generate' }).click();
  const done = media.getByRole('listitem', { name: 'Render: a red fox' });
  await done.getByText('In the gallery').waitFor();
  const picture = done.getByRole('img', { name: 'a red fox' });
  await waitFor(() => picture.evaluate((img) => img.complete && img.naturalWidth === 1), { what: 'the rendered picture decoded' });
  const sent = JSON.parse(vendorCalls.find((c) => c.url === '/api/v1/image/generate').body);
  assert.equal(sent.prompt, 'a red fox');
  assert.equal(sent.width, 1024);
  await shot('generate');

  await media.getByRole('tab', { name: 'Gallery' }).click();
  const gallery = media.getByRole('region', { name: 'Gallery' });
  await gallery.getByRole('img', { name: 'a red fox' }).waitFor();
  await gallery.getByRole('button', { name: 'Save a red fox' }).click();
  await gallery
    .getByRole('status')
    .getByText(/^Saved to \/home\/user\/.quorvane\/USER\/media\/images\/[0-9a-f]{32}-0\.png$/)
    .waitFor();
  await shot('gallery');
  const saved = await s.page.evaluate(() => window.__stub.saved.at(-1));
  const stored = (await api(s.server.base, '/api/images/gallery')).items[0].images[0];
  assert.equal(saved.filename, stored);
  assert.deepEqual(Buffer.from(saved.bytesB64, 'base64'), await readFile(join(s.home, '.quorvane', 'USER', 'generated-images', stored)));
  await gallery.getByRole('button', { name: 'Delete a red fox' }).click();
  await gallery.getByText('The gallery is empty.').waitFor();
  // the render list and the typed prompt are still there when the tab comes back
  await media.getByRole('tab', { name: 'Generate' }).click();
  await done.getByText('In the gallery').waitFor();
  assert.equal(await form.getByRole('textbox', { name: 'Prompt', exact: true }).inputValue(), 'a red fox');
});

test('media: dictation is refused until the microphone is allowed, then puts the transcript in the prompt and lets the microphone go', async () => {
  const media = await openWorkspace('Media');
  await media.getByRole('tab', { name: 'Generate' }).click();
  const form = media.getByRole('form', { name: 'Render a picture' });
  const prompt = form.getByRole('textbox', { name: 'Prompt', exact: true });
  await prompt.fill('');
  await form.getByRole('button', { name: 'Dictate' }).click();
  await form.getByRole('alert').getByText('The microphone was refused. Allow it for Quorvane Studio and try again.').waitFor();

  await s.context.grantPermissions(['microphone'], { origin: s.site.origin });
  await form.getByRole('button', { name: 'Dictate' }).click();
  const stop = form.getByRole('button', { name: /^Stop/ });
  await stop.waitFor();
  await waitFor(async () => parseFloat(await form.getByLabel('Recorded').textContent()) >= 0.6, { what: 'over half a second recorded' });
  await shot('dictate');
  await stop.click();
  await waitFor(async () => (await prompt.inputValue()) === HEARD, { what: 'the transcript in the prompt' });
  const heard = vendorCalls.find((c) => c.url === '/api/v1/audio/transcriptions');
  assert.equal(heard.auth, 'Bearer v-key');
  assert.match(heard.body, /RIFF/, 'the recording went to the vendor as a WAV file');

  // another tab in front, or leaving the workspace, closes a recording that is still open
  await form.getByRole('button', { name: 'Dictate' }).click();
  await stop.waitFor();
  await media.getByRole('tab', { name: 'Gallery' }).click();
  await media.getByRole('tab', { name: 'Generate' }).click();
  await form.getByRole('button', { name: 'Dictate' }).waitFor();
  await form.getByRole('button', { name: 'Dictate' }).click();
  await stop.waitFor();
  await openWorkspace('Design Editor');
  const again = await openWorkspace('Media');
  await again.getByRole('form', { name: 'Render a picture' }).getByRole('button', { name: 'Dictate' }).waitFor();
  assert.equal(await stop.count(), 0);
});

test('dictation where the audio context has no worklets records 16 kHz speech through the script processor', async () => {
  await s.context.grantPermissions(['microphone'], { origin: s.site.origin });
  const page = await s.context.newPage();
  try {
    await page.addInitScript(() => {
      delete globalThis.AudioWorkletNode;
      delete BaseAudioContext.prototype.audioWorklet;
    });
    const asked = [];
    page.on('request', (r) => asked.push(r));
    await page.goto(s.site.origin + '/');
    await page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
    assert.equal(await page.evaluate(() => 'audioWorklet' in new OfflineAudioContext(1, 1, 16000)), false, 'no worklets on this page');
    await page.getByRole('menubar').getByRole('menuitem', { name: 'Studio', exact: true }).click();
    await page.getByRole('menu', { name: 'Studio' }).getByRole('menuitemcheckbox', { name: 'Media' }).click();
    const media = page.locator('section.workspace[aria-label="Media"]');
    await media.getByRole('tab', { name: 'Generate' }).click();
    const form = media.getByRole('form', { name: 'Render a picture' });
    const prompt = form.getByRole('textbox', { name: 'Prompt', exact: true });
    await prompt.fill('');
    // sound cannot come faster than it is made: the clock runs from before the microphone opens
    const began = Date.now();
    await form.getByRole('button', { name: 'Dictate' }).click();
    const stop = form.getByRole('button', { name: /^Stop/ });
    await stop.waitFor();
    await waitFor(async () => parseFloat(await form.getByLabel('Recorded').textContent()) >= 2.4, { what: '2.4 s recorded' });
    await stop.click();
    const seconds = (Date.now() - began) / 1000;
    await waitFor(async () => (await prompt.inputValue()) === HEARD, { what: 'the transcript in the prompt' });

    const sent = asked.find((r) => /\/api\/hearing\/[^/]+\/transcribe$/.test(new URL(r.url()).pathname));
    assert.ok(sent, 'the recording went to the server');
    assert.equal(sent.headers()['x-quorvane-audio-rate'], '16000');
    const pcm = sent.postDataBuffer();
    const samples = pcm.length / 2;
    // at 16 kHz: at least the 2.4 s shown, and no more than the time the microphone was open
    // (and one processor block and the flushed frame): samples at the context's own rate would be three times as many
    assert.ok(samples >= 2.4 * 16000 && samples <= (seconds + 0.2) * 16000, `${samples} samples in ${seconds} s`);
    assert.ok(!asked.some((r) => new URL(r.url()).pathname === '/audio/hearing-processor.js'), 'the worklet was never loaded');
  } finally {
    await page.close();
  }
});

test('video editor: two clips become a trimmed, reordered timeline that exports to one MP4 and plays', async () => {
  const a = makeClip('alpha.mp4', 1);
  const b = makeClip('beta.mp4', 1);
  const video = await openWorkspace('Video Editor');
  await video.getByText('Add clips from the bin with + to cut them into a timeline.').waitFor();
  await video.locator('input[type="file"]').setInputFiles([a, b]);
  const bin = video.getByRole('list', { name: 'Clips' });
  await bin.getByRole('button', { name: 'beta.mp4', exact: true }).waitFor();

  await video.getByRole('button', { name: 'Add alpha.mp4 to the timeline' }).click();
  await video.getByRole('button', { name: 'Add beta.mp4 to the timeline' }).click();
  await video.getByRole('button', { name: 'Add alpha.mp4 to the timeline' }).click();
  const cuts = video.getByRole('list', { name: 'Timeline clips' }).getByRole('listitem');
  await waitFor(async () => (await cuts.count()) === 3, { what: 'three cuts' });
  await video.getByText(/^3 cuts · \d+\.\d s$/).waitFor();
  await cuts.first().getByRole('img', { name: 'Sound of alpha.mp4' }).waitFor();

  await cuts.nth(2).getByRole('button', { name: 'Remove alpha.mp4 from the timeline' }).click();
  await cuts.nth(1).getByRole('button', { name: 'Move beta.mp4 earlier' }).click();
  await cuts.nth(1).getByRole('spinbutton', { name: 'In', exact: true }).fill('0.5');
  const total = video.getByText(/^2 cuts · \d+\.\d s$/);
  await waitFor(async () => (await total.count()) === 1 && (await cuts.nth(1).getByRole('spinbutton', { name: 'In', exact: true }).inputValue()) === '0.5', { what: 'the trimmed timeline' });
  const expected = parseFloat((await total.textContent()).split('·')[1]);
  assert.ok(Math.abs(expected - 1.5) < 0.15, `the timeline lasts ${expected} s`);
  assert.deepEqual(await cuts.evaluateAll((items) => items.map((li) => li.getAttribute('aria-label'))), ['Cut 1: beta.mp4', 'Cut 2: alpha.mp4']);
  await shot('timeline');

  await video.getByRole('button', { name: 'Export', exact: true }).click();
  const exported = video.getByRole('status').getByText(/^Exported to video\/exports\/Timeline .+\.mp4$/);
  await exported.waitFor({ timeout: 120_000 });
  const out = (await exported.textContent()).replace('Exported to ', '');
  const length = duration(join(s.projectDir, out));
  assert.ok(Math.abs(length - expected) < 0.15, `the export lasts ${length} s, the timeline ${expected} s`);
  await video.getByRole('button', { name: 'Play the export' }).click();
  const player = video.getByLabel(`Playing ${out.split('/').pop()}`);
  await player.waitFor();
  const played = await waitFor(() => player.evaluate((el) => (el.readyState >= 1 ? el.duration : 0)), { what: 'the export metadata' });
  assert.ok(Math.abs(played - expected) < 0.15, `the player says ${played} s`);
  await shot('exported');
});

test('video editor: an export in place whose folder the disk would not sync says it is there, with the warning', { skip: !process.env.QV_FAIL_FOLDER_SYNC_LIB && 'no folder-sync shim' }, async () => {
  // the timeline the test above left
  const video = await openWorkspace('Video Editor');
  // made by the export above; named as the server's folder handle reads
  await writeFile(join(scratch, 'failing-folder'), await realpath(join(s.projectDir, 'video', 'exports')));
  try {
    await video.getByRole('button', { name: 'Export', exact: true }).click();
    const exported = video.getByRole('status').getByText(/^Exported to video\/exports\/Timeline .+\.mp4$/);
    await exported.waitFor({ timeout: 120_000 });
    const out = (await exported.textContent()).replace('Exported to ', '');
    await video.getByRole('alert').getByText(`${out} is in place, but its folder could not be synced (Input/output error): it may not survive a power loss or a crash.`).waitFor();
    assert.equal(await video.getByText(/^Could not export/).count(), 0);
    assert.ok(duration(join(s.projectDir, out)) > 1, 'the export is whole');
    await shot('exported-unsynced');
  } finally {
    await rm(join(scratch, 'failing-folder'), { force: true });
  }
});

test('video editor: an export can be cancelled, also in the window reloaded while it runs, and leaves no file behind', async () => {
  const long = makeClip('long.mp4', 60, '640x480');
  let video = await openWorkspace('Video Editor');
  await video.locator('input[type="file"]').setInputFiles([long]);
  const cuts = video.getByRole('list', { name: 'Timeline clips' }).getByRole('listitem');
  for (let n = await cuts.count(); n > 0; n--)
    await cuts
      .first()
      .getByRole('button', { name: /from the timeline$/ })
      .click();
  await video.getByRole('button', { name: 'Add long.mp4 to the timeline' }).click();
  await video.getByText(/^1 cut · 60\.\d s$/).waitFor();
  const exports = join(s.projectDir, 'video', 'exports');
  const listed = async () => readdir(exports).catch(() => []);
  const before = new Set(await listed());
  for (const reloaded of [false, true]) {
    await video.getByRole('button', { name: 'Export', exact: true }).click();
    if (reloaded) {
      // the export runs (its temporary is there) when the window reloads; the reloaded window
      // follows it on and its Cancel stops it
      await waitFor(async () => (await listed()).some((name) => name.endsWith('.rendering')), { what: "the export's temporary" });
      await loadStudioPage(s);
      video = await openWorkspace('Video Editor');
      await video.getByText(/^1 cut · 60\.\d s$/).waitFor();
      assert.equal(await video.getByRole('button', { name: 'Cancel export' }).count(), 1, 'the reloaded window shows the export it started');
      await video.getByRole('status', { name: 'Export progress' }).waitFor();
      await shot('export-after-reload');
    }
    await video.getByRole('button', { name: 'Cancel export' }).click();
    await video.getByText('The export was cancelled.').waitFor({ timeout: 120_000 });
    await waitFor(async () => (await listed()).every((name) => before.has(name)), { what: 'no new file (nor its temporary) in video/exports' });
  }
  // a reload after the end shows no export
  await loadStudioPage(s);
  video = await openWorkspace('Video Editor');
  await video.getByText(/^1 cut · 60\.\d s$/).waitFor();
  await video.getByRole('button', { name: 'Export', exact: true }).waitFor();
  assert.equal(await video.getByText('The export was cancelled.').count(), 0);
  // the page as the tests after it find it: the code view shown once since the load
  await openWorkspace('Code');
  await openWorkspace('Video Editor');
});

test('video editor: an export the window gave up while it started (a reload) is not run', async () => {
  let video = await openWorkspace('Video Editor');
  await video.getByText(/^1 cut · 60\.\d s$/).waitFor();
  const exports = join(s.projectDir, 'video', 'exports');
  const listed = async () => readdir(exports).catch(() => []);
  const before = new Set(await listed());
  const logged = () => /video export of video\/exports\/Timeline .+\.mp4 not started: its caller left before it was answered/.test(s.server.stderr());
  assert.ok(!logged());
  // the server plans the export (its sources probed) when the window reloads
  await writeFile(join(scratch, 'hold-probe'), '');
  await video.getByRole('button', { name: 'Export', exact: true }).click();
  await video.getByRole('button', { name: 'Starting…' }).waitFor();
  await waitFor(async () => (await readdir(scratch)).includes('probing'), { what: "the export's planning held" });
  await loadStudioPage(s);
  await writeFile(join(scratch, 'probe.fifo'), 'go');
  await rm(join(scratch, 'probing'));
  // either the server says it did not start it, or (the fault) its ffmpeg writes the file
  await waitFor(async () => logged() || (await listed()).some((name) => !before.has(name)), { what: 'the export given up, or its file begun' });
  assert.deepEqual(
    (await listed()).filter((name) => !before.has(name)),
    [],
  );
  assert.ok(logged(), 'the server says why it did not start the export');
  // the reloaded window shows no export, and a new one starts
  video = await openWorkspace('Video Editor');
  await video.getByText(/^1 cut · 60\.\d s$/).waitFor();
  assert.equal(await video.getByRole('button', { name: 'Cancel export' }).count(), 0);
  await shot('export-given-up');
});

test("video editor: a cut whose sound the server cannot draw says so in the server's words where its waveform goes", async () => {
  const refusal = 'The sound of this clip could not be read: no audio stream';
  await s.page.route('**/api/video/peaks?*', (route) => route.fulfill({ status: 422, contentType: 'application/json', body: JSON.stringify({ error: refusal }) }));
  try {
    const video = await openWorkspace('Video Editor');
    const cuts = video.getByRole('list', { name: 'Timeline clips' }).getByRole('listitem');
    for (let n = await cuts.count(); n > 0; n--)
      await cuts
        .first()
        .getByRole('button', { name: /from the timeline$/ })
        .click();
    await video.getByRole('button', { name: 'Add alpha.mp4 to the timeline' }).click();
    const failed = cuts.first().getByRole('status').getByText(`No waveform: ${refusal}`, { exact: true });
    await failed.waitFor();
    assert.ok(await failed.isVisible(), 'the sentence is shown, not only named');
    assert.equal(await cuts.first().getByRole('img', { name: 'Sound of alpha.mp4' }).count(), 0);
    await shot('waveform-refused');
  } finally {
    await s.page.unroute('**/api/video/peaks?*');
  }
});

test('video editor: another project opens on its own clips and an empty timeline, with nothing of the project before', async () => {
  const video = await openWorkspace('Video Editor');
  const cuts = video.getByRole('list', { name: 'Timeline clips' }).getByRole('listitem');
  await video.locator('input[type="file"]').setInputFiles([makeClip('gamma.mp4', 1)]);
  await video.getByRole('list', { name: 'Clips' }).getByRole('button', { name: 'gamma.mp4', exact: true }).click();
  await video.getByLabel('Playing gamma.mp4').waitFor();
  await video.getByRole('button', { name: 'Add gamma.mp4 to the timeline' }).click();
  await cuts.getByText('gamma.mp4').first().waitFor();

  const second = await makeFixtureProject(join(scratch, 'second'));
  await api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path: second }) });
  await s.page.getByRole('tab', { name: 'second' }).waitFor();
  // the new project comes up in the code view: the video editor brought forward again
  await openWorkspace('Video Editor');
  await video.getByText('No clips yet. Import a video or audio file to start.').waitFor();
  await shot('another-project');
  // neither the bin, the viewer nor the timeline holds a clip of the project before
  assert.equal(await video.getByText('gamma.mp4').count(), 0, 'nothing of gamma.mp4 is shown');
  assert.equal(await cuts.count(), 0, 'the timeline is empty');
  await video.getByText('Choose a clip to play it.').waitFor();
  await video.getByText('Add clips from the bin with + to cut them into a timeline.').waitFor();
});

test('video editor: the timeline is kept across a visit to another project, a reload and a page that crashed', async () => {
  const cutsOf = (video) => video.getByRole('list', { name: 'Timeline clips' }).getByRole('listitem');
  const shown = (video) => cutsOf(video).evaluateAll((items) => items.map((li) => [li.getAttribute('aria-label'), li.querySelector('.timeline-point input').value]));
  // the test before left this project's timeline with alpha and gamma for another project's
  await api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path: s.projectDir }) });
  let video = await openWorkspace('Video Editor');
  await video.getByRole('list', { name: 'Clips' }).getByRole('button', { name: 'gamma.mp4', exact: true }).waitFor();
  await video.getByText(/^2 cuts · \d+\.\d s$/).waitFor();
  const before = await shown(video);
  assert.deepEqual(before, [
    ['Cut 1: alpha.mp4', '0'],
    ['Cut 2: gamma.mp4', '0'],
  ]);
  const out = cutsOf(video).nth(1).getByRole('spinbutton', { name: 'Out', exact: true });
  await out.fill('0.6');
  await waitFor(async () => (await out.inputValue()) === '0.6', { what: 'the new out point' });
  const edited = video.getByText(/^2 cuts · \d+\.\d s$/);
  const length = await edited.textContent();

  // a reload, then a page that ends without its unload (a crash) and a new one in its place
  for (const end of ['reload', 'crash']) {
    if (end === 'crash') {
      const crashed = s.page;
      s.page = await s.context.newPage();
      await crashed.close({ runBeforeUnload: false });
    }
    await loadStudioPage(s);
    video = await openWorkspace('Video Editor');
    await video.getByText(length).waitFor();
    assert.deepEqual(await shown(video), before, end);
    assert.equal(await cutsOf(video).nth(1).getByRole('spinbutton', { name: 'Out', exact: true }).inputValue(), '0.6', end);
    await cutsOf(video).nth(1).getByRole('img', { name: 'Sound of gamma.mp4' }).waitFor();
  }
  await shot('timeline-kept');
});

test("video editor: two windows on one project follow each other's timeline, neither putting its older cuts over the other's", async () => {
  const cutsOf = (video) => video.getByRole('list', { name: 'Timeline clips' }).getByRole('listitem');
  const labels = (video) => cutsOf(video).evaluateAll((items) => items.map((li) => li.getAttribute('aria-label')));
  // the test before left alpha and gamma on this project's timeline
  let video = await openWorkspace('Video Editor');
  await video.getByText(/^2 cuts · /).waitFor();
  const other = await s.context.newPage();
  try {
    await loadStudioPage(s, other);
    const second = await openStudioWorkspace(other, 'Video Editor');
    await second.getByText(/^2 cuts · /).waitFor();
    // a cut added in the first window shows in the second
    await video.getByRole('button', { name: 'Add alpha.mp4 to the timeline' }).click();
    await video.getByText(/^3 cuts · /).waitFor();
    await second.getByText(/^3 cuts · /).waitFor();
    // a cut taken out in the second goes from the first, which keeps the cut it added
    await cutsOf(second).nth(0).getByRole('button', { name: 'Remove alpha.mp4 from the timeline' }).click();
    await video.getByText(/^2 cuts · /).waitFor();
    const both = ['Cut 1: gamma.mp4', 'Cut 2: alpha.mp4'];
    assert.deepEqual(await labels(video), both);
    assert.deepEqual(await labels(second), both);
    // a cut the first window adds now is numbered past the second's, and both windows' work is what a reload opens
    await video.getByRole('button', { name: 'Add gamma.mp4 to the timeline' }).click();
    await second.getByText(/^3 cuts · /).waitFor();
    const ids = await other.evaluate((key) => JSON.parse(localStorage.getItem(key)).clips.map((c) => c.id), `quorvane.timeline:${s.projectDir}`);
    assert.equal(new Set(ids).size, 3, `three distinct cuts kept: ${ids}`);
    await loadStudioPage(s);
    video = await openWorkspace('Video Editor');
    await video.getByText(/^3 cuts · /).waitFor();
    assert.deepEqual(await labels(video), [...both, 'Cut 3: gamma.mp4']);
    await shot('timeline-two-windows');
  } finally {
    await other.close();
  }
});

test('video editor: a timeline of 500 cuts opens answering clicks, each clip probed and its sound read once', async () => {
  const cut = (i) => ({ id: `c${i + 1}`, path: i % 2 ? 'video/media/beta.mp4' : 'video/media/alpha.mp4', in: 0, out: 0.5, duration: 1 });
  const kept = JSON.stringify({ clips: Array.from({ length: 500 }, (_, i) => cut(i)), sound: { muted: false, music: null } });
  // put in place as the next page begins: the open page keeps its own timeline at each change (a
  // probe of the test before may still answer), which would write over a value put in now
  await s.page.addInitScript(
    ([key, value]) => {
      if (sessionStorage.getItem('qv-test-500-cuts')) return;
      sessionStorage.setItem('qv-test-500-cuts', '1');
      localStorage.setItem(key, value);
    },
    [`quorvane.timeline:${s.projectDir}`, kept],
  );
  const asked = { peaks: 0, probe: 0 };
  const count = (request) => {
    const path = new URL(request.url()).pathname;
    if (path === '/api/video/peaks') asked.peaks++;
    if (path === '/api/video/probe') asked.probe++;
  };
  s.page.on('request', count);
  try {
    await loadStudioPage(s);
    const video = await openWorkspace('Video Editor');
    await video.getByText('500 cuts · 250.0 s').waitFor();
    await answersStudioClick(s.page, 10_000);
    const cuts = video.getByRole('list', { name: 'Timeline clips' }).getByRole('listitem');
    await cuts.nth(499).scrollIntoViewIfNeeded();
    await cuts.nth(499).getByRole('img', { name: 'Sound of beta.mp4' }).waitFor();
    await waitFor(async () => (await video.locator('.timeline-clip svg.waveform').count()) === 500, { what: 'every cut drawn with its sound' });
    assert.deepEqual(asked, { peaks: 2, probe: 2 }, 'one ask of each kind for each of the two clips');
    await shot('timeline-500');
  } finally {
    s.page.off('request', count);
  }
});

test('media: a render under way when the page reloads is followed again, and its picture shows in its row', async () => {
  const media = await openWorkspace('Media');
  await media.getByRole('tab', { name: 'Generate' }).click();
  const form = media.getByRole('form', { name: 'Render a picture' });
  await form.getByRole('combobox').first().selectOption('venice/z-image-turbo');
  await form.getByRole('textbox', { name: 'Prompt', exact: true }).fill('a slow kingfisher');
  await form.getByRole('button', { name: 'Generate' }).click();
  await media
    .getByRole('listitem', { name: 'Render: a slow kingfisher' })
    .getByText(/^Rendering…/)
    .waitFor();
  await waitFor(() => heldRenders.length === 1, { what: 'the render at the vendor' });

  await loadStudioPage(s);
  const again = await openWorkspace('Media');
  await again.getByRole('tab', { name: 'Generate' }).click();
  const row = again.getByRole('listitem', { name: 'Render: a slow kingfisher' });
  await row.getByText(/^Rendering…/).waitFor();
  await shot('render-after-reload');
  heldRenders.shift()();
  await row.getByText('In the gallery').waitFor();
  await waitFor(() => row.getByRole('img', { name: 'a slow kingfisher' }).evaluate((img) => img.complete && img.naturalWidth === 1), { what: 'the picture in its row' });
  // followed to its end, it is not followed again by the next page
  await loadStudioPage(s);
  const third = await openWorkspace('Media');
  await third.getByRole('tab', { name: 'Generate' }).click();
  await third.getByRole('form', { name: 'Render a picture' }).waitFor();
  assert.equal(await third.getByRole('listitem', { name: 'Render: a slow kingfisher' }).count(), 0);
});

test('video editor: a clip whose import reaches the server once another window opened another project lands in neither project', async () => {
  const mine = await makeFixtureProject(join(scratch, 'import-mine'));
  // what a project's media folder holds, an import's temporary files too
  const media = (project) => readdir(join(project, 'video', 'media')).catch(() => []);
  const theirs = await makeFixtureProject(join(scratch, 'import-theirs'));
  await api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path: mine }) });
  await s.page.getByRole('tab', { name: 'import-mine' }).waitFor();
  const video = await openWorkspace('Video Editor');
  await video.getByText('No clips yet. Import a video or audio file to start.').waitFor();
  // the second window, which opens the other project as its own open does
  const second = await s.context.newPage();
  await loadStudioPage(s, second);
  // the import waits until the other project is open, the first window's take-up of it until the import was answered
  let open, answered;
  const opened = new Promise((resolve) => (open = resolve));
  const done = new Promise((resolve) => (answered = resolve));
  const importCall = (url) => url.pathname === '/api/video/import';
  const importLater = async (route) => {
    await opened;
    await route.fallback();
  };
  await s.page.route(importCall, importLater);
  const liftTakeUp = await holdProjectTakeUp(s.page, done);
  try {
    const importing = s.page.waitForRequest((q) => q.method() === 'PUT' && new URL(q.url()).pathname === '/api/video/import');
    await video.locator('input[type="file"]').setInputFiles([makeClip('delta.mp4', 1)]);
    await importing;
    const opening = await second.evaluate(
      async ({ base, token, project }) =>
        (await fetch(`${base}/api/projects/open`, { method: 'POST', headers: { 'x-quorvane-token': token, 'content-type': 'application/json' }, body: JSON.stringify({ path: project }) })).status,
      { base: s.server.base, token: TOKEN, project: theirs },
    );
    assert.equal(opening, 200, 'the second window opened the other project');
    const answer = s.page.waitForResponse((a) => a.request().method() === 'PUT' && new URL(a.url()).pathname === '/api/video/import');
    open();
    const status = (await answer).status();
    assert.deepEqual(await media(theirs), [], "nothing in the other project's media folder");
    assert.equal(status, 409, 'the import refused');
    await video.getByRole('alert').getByText(`Could not import delta.mp4: The project ${mine} is not the open one`).waitFor();
    await shot('import-refused');
  } finally {
    open();
    answered();
    await s.page.unroute(importCall, importLater);
    await liftTakeUp();
    await second.close();
  }
  assert.deepEqual(await media(theirs), [], "nothing in the other project's media folder");
  assert.deepEqual(await media(mine), [], "nothing in this project's media folder");
  await api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path: s.projectDir }) });
});

test('video editor: an export that reaches the server once another window opened another project is written in neither project', async () => {
  const clip = await readFile(makeClip('epsilon.mp4', 1));
  // both projects hold the clip at the same path
  const mine = await makeFixtureProject(join(scratch, 'export-mine'), { 'video/media/epsilon.mp4': clip });
  const theirs = await makeFixtureProject(join(scratch, 'export-theirs'), { 'video/media/epsilon.mp4': clip });
  const exports = (project) => readdir(join(project, 'video', 'exports')).catch(() => []);
  await api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path: mine }) });
  await s.page.getByRole('tab', { name: 'export-mine' }).waitFor();
  const video = await openWorkspace('Video Editor');
  await video.getByRole('button', { name: 'Add epsilon.mp4 to the timeline' }).click();
  await video.getByRole('list', { name: 'Timeline clips' }).getByRole('listitem').first().waitFor();
  const second = await s.context.newPage();
  await loadStudioPage(s, second);
  // the export's start waits until the other project is open, the first window's take-up of it until the start was answered
  let open, answered;
  const opened = new Promise((resolve) => (open = resolve));
  const done = new Promise((resolve) => (answered = resolve));
  const exportCall = (url) => url.pathname === '/api/video/export';
  const exportLater = async (route) => {
    await opened;
    await route.fallback();
  };
  await s.page.route(exportCall, exportLater);
  const liftTakeUp = await holdProjectTakeUp(s.page, done);
  try {
    const starting = s.page.waitForRequest((q) => q.method() === 'POST' && new URL(q.url()).pathname === '/api/video/export');
    await video.getByRole('button', { name: 'Export', exact: true }).click();
    await starting;
    const opening = await second.evaluate(
      async ({ base, token, project }) =>
        (await fetch(`${base}/api/projects/open`, { method: 'POST', headers: { 'x-quorvane-token': token, 'content-type': 'application/json' }, body: JSON.stringify({ path: project }) })).status,
      { base: s.server.base, token: TOKEN, project: theirs },
    );
    assert.equal(opening, 200, 'the second window opened the other project');
    const answer = s.page.waitForResponse((a) => a.request().method() === 'POST' && new URL(a.url()).pathname === '/api/video/export');
    open();
    assert.equal((await answer).status(), 409, 'the export refused');
    await video.getByText(`The project ${mine} is not the open one`).waitFor();
    await shot('export-refused');
  } finally {
    open();
    answered();
    await s.page.unroute(exportCall, exportLater);
    await liftTakeUp();
    await second.close();
  }
  assert.deepEqual(await exports(theirs), [], "nothing in the other project's exports");
  assert.deepEqual(await exports(mine), [], "nothing in this project's exports");
  await api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path: s.projectDir }) });
});

test("video editor: a clip's facts, sound and playing read once another window opened another project are not that project's", async () => {
  // both projects hold a clip at the same path, theirs three times as long
  const mine = await makeFixtureProject(join(scratch, 'reads-mine'), { 'video/media/zeta.mp4': await readFile(makeClip('zeta-mine.mp4', 1)) });
  const theirs = await makeFixtureProject(join(scratch, 'reads-theirs'), { 'video/media/zeta.mp4': await readFile(makeClip('zeta-theirs.mp4', 3)) });
  await api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path: mine }) });
  await s.page.getByRole('tab', { name: 'reads-mine' }).waitFor();
  const video = await openWorkspace('Video Editor');
  await video.getByRole('button', { name: 'Add zeta.mp4 to the timeline' }).waitFor();
  const refusal = `The project ${mine} is not the open one`;
  const call = (method, pathname) => (q) => q.method() === method && new URL(q.url()).pathname === pathname;
  // each: what the user does in the first window, the reads it makes, and where the refusal shows
  const cases = [
    {
      name: 'a clip added to the timeline',
      calls: [call('GET', '/api/video/probe'), call('GET', '/api/video/peaks')],
      act: () => video.getByRole('button', { name: 'Add zeta.mp4 to the timeline' }).click(),
      async shown() {
        const cut = video.getByRole('listitem', { name: 'Cut 1: zeta.mp4' });
        await cut.getByText(refusal).waitFor();
        assert.equal(await cut.getByText('3.0 s').count(), 0, "the cut: not the other project's clip");
      },
    },
    {
      name: 'a clip played',
      calls: [call('POST', '/api/video/pass')],
      act: () => video.getByRole('list', { name: 'Clips' }).getByRole('button', { name: 'zeta.mp4', exact: true }).click(),
      async shown() {
        await video.getByRole('region', { name: 'Viewer' }).getByText(`Could not play video/media/zeta.mp4: ${refusal}`).waitFor();
        assert.equal(await video.getByRole('region', { name: 'Viewer' }).locator('video').count(), 0, "the viewer: not the other project's clip");
      },
    },
  ];
  const second = await s.context.newPage();
  await loadStudioPage(s, second);
  // the first window takes up the other project only once every case was read
  let lift;
  const lifted = new Promise((resolve) => (lift = resolve));
  const liftTakeUp = await holdProjectTakeUp(s.page, lifted);
  try {
    const opening = await second.evaluate(
      async ({ base, token, project }) =>
        (await fetch(`${base}/api/projects/open`, { method: 'POST', headers: { 'x-quorvane-token': token, 'content-type': 'application/json' }, body: JSON.stringify({ path: project }) })).status,
      { base: s.server.base, token: TOKEN, project: theirs },
    );
    assert.equal(opening, 200, 'the second window opened the other project');
    for (const c of cases) {
      const answers = c.calls.map((read) => s.page.waitForResponse((a) => read(a.request())));
      await c.act();
      const answered = await Promise.allSettled(answers);
      for (const [i, a] of answered.entries()) assert.equal(a.value?.status(), 409, `${c.name}: read ${i + 1} refused`);
      await c.shown();
    }
    await shot('reads-refused');
  } finally {
    lift();
    await liftTakeUp();
    await second.close();
  }
  await api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path: s.projectDir }) });
});
