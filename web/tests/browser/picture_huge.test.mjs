// The picture editor against pictures far larger than it edits, on the real
// server: a 12,000 × 12,000 PNG and JPEG open scaled to 8,192 a side without
// the browser decoding them whole (the browser's processes, counted from
// their own resident sizes, grow by well under what a whole decode takes),
// and a picture past the editor's bound is refused with a sentence before
// anything decodes it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startStudio, waitFor } from './harness.mjs';
import { createPictureProject, loadPage, pictureSession, pictureTabs } from './workspaces.mjs';

let s;
let scratch;
const pictures = {};

async function shot(name) {
  if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, `picture-huge-${name}.png`) });
}

/** The browser's processes: every descendant of this test process but the server. */
function browserProcesses() {
  const children = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      children.set(parent, [...(children.get(parent) ?? []), Number(name)]);
    } catch {
      // a process that ended while the list was read
    }
  }
  const found = [process.pid];
  for (let i = 0; i < found.length; i++) found.push(...(children.get(found[i]) ?? []));
  return found.slice(1).filter((pid) => pid !== s.server.child.pid);
}

const statusKiB = (pid, field) => {
  try {
    return Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`${field}:\\s+(\\d+)`))?.[1] ?? 0);
  } catch {
    return 0;
  }
};

/** Starts counting each browser process's peak afresh; answers their resident sum now, in MiB. */
function resetPeaks() {
  let now = 0;
  for (const pid of browserProcesses()) {
    now += statusKiB(pid, 'VmRSS');
    try {
      writeFileSync(`/proc/${pid}/clear_refs`, '5');
    } catch {
      // gone meanwhile
    }
  }
  return now / 1024;
}

const peaksMiB = () => browserProcesses().reduce((sum, pid) => sum + statusKiB(pid, 'VmHWM'), 0) / 1024;

/** A PNG of the size its header says and no pixels: enough for a reader that looks at the header first. */
function headerOnlyPng(width, height) {
  const table = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (bytes) => {
    let c = 0xffffffff;
    for (const b of bytes) c = table[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const out = Buffer.alloc(body.length + 8);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc(body), body.length + 4);
    return out;
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 6, 0, 0, 0], 8);
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', ihdr), chunk('IEND', Buffer.alloc(0))]);
}

before(async () => {
  scratch = await mkdtemp(join(tmpdir(), 'qv-web-picture-huge-'));
  for (const [name, extra] of [
    ['huge.png', []],
    ['huge.jpg', ['-q:v', '4']],
  ]) {
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=0x3366cc:s=12000x12000', '-frames:v', '1', ...extra, join(scratch, name)]);
    pictures[name] = await readFile(join(scratch, name));
  }
  s = await startStudio();
  await loadPage(s);
});

after(async () => {
  await s?.close();
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

test('a 12,000 × 12,000 picture opens scaled to 8,192 a side without the browser decoding it whole, and one past the bound is refused', async () => {
  const { editor, project } = await createPictureProject(s, 'Huge');
  const input = editor.locator('input[type=file]');

  for (const [name, mimeType] of [
    ['huge.png', 'image/png'],
    ['huge.jpg', 'image/jpeg'],
  ]) {
    const title = name.replace(/\.\w+$/, '');
    const before = resetPeaks();
    await input.setInputFiles({ name, mimeType, buffer: pictures[name] });
    const tab = pictureTabs(editor).getByRole('tab', { name: new RegExp(`^${title}`) });
    await tab.waitFor();
    const grew = peaksMiB() - before;
    // a whole decode alone is 549 MiB (12,000 × 12,000 × 4 bytes), and the
    // page took about 1,090 MiB with it; the editor's own 8,192 × 8,192
    // canvas and its copies on their way to the project take about 800
    assert.ok(grew < 950, `${name}: the browser grew by ${Math.round(grew)} MiB`);
    const stored = await waitFor(async () => (await pictureSession(s, project.id)).tabs.find((t) => t.title === title), { what: `${title} in the project` });
    assert.deepEqual([stored.width, stored.height], [8192, 8192]);
    await shot(title);
    await editor.getByRole('button', { name: `Close ${title}` }).click();
    await tab.waitFor({ state: 'detached' });
  }

  await input.setInputFiles({ name: 'vast.png', mimeType: 'image/png', buffer: headerOnlyPng(30_000, 20_000) });
  await editor.getByText('The picture is 30,000 × 20,000 pixels; the editor opens pictures of at most 400 million pixels.').waitFor();
  assert.equal(await pictureTabs(editor).getByRole('tab', { name: /^vast/ }).count(), 0);
  await shot('refused');
});
