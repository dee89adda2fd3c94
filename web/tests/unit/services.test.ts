import { test } from 'node:test';
import assert from 'node:assert/strict';
import { clampFilterParams, cronDue, nextProxyEdge, recordingName, resolveRemoteBase, sameRemote, readFilterAnswer, checkRgbaSize, checkHealSizes, ChunkWriter, chooseContainer, themeFileName } from '../../src/core';
import { recordTime, recordTimeText } from '../../src/base/recordTime';

test('one remote service, however it is written', () => {
  assert.ok(sameRemote('http://localhost:8002/', 'http://127.0.0.1:8002'));
  assert.ok(sameRemote(' HTTPS://API.Example.com// ', 'https://api.example.com'));
  assert.ok(!sameRemote('http://127.0.0.1:8003', 'http://127.0.0.1:8002'));
  assert.ok(!sameRemote('https://api.example.com', 'https://api.example.org'));
  assert.equal(resolveRemoteBase(''), 'http://localhost:8002');
  assert.equal(resolveRemoteBase('  https://api.example.com/  '), 'https://api.example.com');
});

test('cron due times', () => {
  const from = Date.UTC(2026, 2, 4, 10, 0, 30); // Wed 2026-03-04 10:00:30 UTC
  const at = (h: number, m: number, day = 4) => Date.UTC(2026, 2, day, h, m);
  const cases: [string, number, number[]][] = [
    ['30 10 * * *', 60, [at(10, 30)]],
    ['30 11 * * *', 60, []], // 90 minutes away
    ['*/20 * * * *', 60, [at(10, 20), at(10, 40), at(11, 0)]],
    ['5/20 10 * * *', 60, [at(10, 5), at(10, 25), at(10, 45)]],
    ['0-2 11 * * *', 63, [at(11, 0), at(11, 1), at(11, 2)]],
    ['10-20/5,59 10 * * *', 60, [at(10, 10), at(10, 15), at(10, 20), at(10, 59)]],
    ['0 12 * * 7', 24 * 60 * 5, [at(12, 0, 8)]], // 7 is Sunday
    // both day fields restricted: either matches (the 5th, or a Wednesday)
    ['0 9 5 * 3', 24 * 60 * 8, [at(9, 0, 5), at(9, 0, 11)]],
    // names, "?" and the day rules, as the trigger daemon reads them
    ['30 10 * MAR wed', 60, [at(10, 30)]],
    ['0 12 * jan-feb,apr * ', 24 * 60 * 5, []],
    ['0 12 ? * Sat,SUN', 24 * 60 * 5, [at(12, 0, 7), at(12, 0, 8)]],
    ['0 12 * * sat-sun', 24 * 60 * 5, []], // a range that runs backwards reads as none
    ['0 9 L * ?', 24 * 60 * 30, [at(9, 0, 31)]],
    ['0 9 * * 5L', 24 * 60 * 30, [at(9, 0, 27)]],
    ['0 9 * * 1#2', 24 * 60 * 10, [at(9, 0, 9)]],
    // a step from a weekday runs to Saturday: 7 is not a second Sunday here
    ['0 9 * * 4/2', 24 * 60 * 5, [at(9, 0, 5), at(9, 0, 7)]],
    ['0 9 * * 8L', 60, []],
    ['0 9 * * 1#6', 60, []],
    ['not cron', 60, []],
    ['61 * * * *', 60, []],
    ['*/0 * * * *', 60, []],
    ['1- * * * *', 60, []],
    ['0 10 * * * *', 60, []],
  ];
  for (const [expr, within, want] of cases) assert.deepEqual(cronDue(expr, 'utc', from, within), want, expr);
});

test('filter parameters: out of range, missing or not finite take the initial value', () => {
  assert.deepEqual(clampFilterParams('lens_blur', { lens_radius: 50, lens_brightness: 400, lens_threshold: Number.NaN }), {
    lens_radius: 50,
    lens_brightness: 0,
    lens_threshold: 255,
  });
  assert.deepEqual(clampFilterParams('motion_blur', { motion_angle: -90, extra: 1 }), { motion_angle: -90, motion_distance: 20 });
  assert.throws(() => clampFilterParams('sepia', {}), /There is no filter called sepia\./);
});

test('preview edge adapts between 256 and 1024', () => {
  const cases: [number, number, number][] = [
    [1024, 200, 512],
    [512, 121, 256],
    [256, 500, 256],
    [256, 10, 512],
    [1024, 10, 1024],
    [512, 80, 512],
  ];
  for (const [edge, ms, want] of cases) assert.equal(nextProxyEdge(edge, ms), want, `${edge} after ${ms} ms`);
});

test('pixel answers of the wrong size are refused', () => {
  const answer = (w: number, h: number, bytes: number) => {
    const b = new Uint8Array(8 + bytes);
    const v = new DataView(b.buffer);
    v.setUint32(0, w, true);
    v.setUint32(4, h, true);
    return b;
  };
  assert.equal(readFilterAnswer(answer(2, 3, 24)).rgba.length, 24);
  assert.throws(() => readFilterAnswer(answer(2, 3, 23)), /The pixel engine answered a 2×3 picture in 23 bytes, not 24\./);
  assert.throws(() => readFilterAnswer(new Uint8Array(5)), /The pixel engine answered 5 bytes, not a picture\./);
  assert.equal(checkRgbaSize(2, 2, 15), '2×2 RGBA is 15 bytes, not 16.');
  assert.equal(checkHealSizes(2, 2, 16, 16, 3), '2×2 heal takes 16 + 16 + 4 bytes, not 16 + 16 + 3.');
});

test('recording names sort by time', () => {
  assert.equal(recordingName(new Date(2026, 0, 5, 9, 4, 3)), 'Recording 2026-01-05 09-04-03');
});

test('recording chunks: in order, nothing after the first failed append, and the file is not kept', async () => {
  const sent: number[] = [];
  let release: () => void = () => {};
  const gate = new Promise<void>((r) => (release = r));
  const writer = new ChunkWriter(async (chunk) => {
    if (chunk[0] === 1) await gate; // a slow first append must not be overtaken
    sent.push(chunk[0]!);
    if (chunk[0] === 2) throw new Error('disk full');
  });
  for (const n of [1, 2, 3, 4]) writer.push(new Uint8Array([n]));
  release();
  let kept: boolean | null = null;
  const outcome = await writer.finish(async (keep) => {
    kept = keep;
    return { file: 'video/media/r.webm', bytes: 2 };
  });
  assert.deepEqual(sent, [1, 2]);
  assert.equal(kept, false);
  assert.deepEqual(outcome, { ok: false, error: 'disk full', file: 'video/media/r.webm' });

  const fine = new ChunkWriter(async () => {});
  fine.push(async () => new Uint8Array([9]));
  assert.deepEqual(await fine.finish(async (keep) => ({ file: keep ? 'kept' : 'dropped', bytes: 1 })), { ok: true, closed: { file: 'kept', bytes: 1 } });
});

test('the recorder takes the first container the web view supports', () => {
  assert.equal(chooseContainer((m) => m.startsWith('video/webm'))?.mime, 'video/webm;codecs=vp9,opus');
  assert.equal(chooseContainer((m) => m === 'video/mp4')?.words, 'MP4');
  assert.equal(chooseContainer(() => false), null);
  // the desktop window on Debian 12 (WebKitGTK 2.50, GStreamer 1.22): MP4 only, AAC included
  const window = chooseContainer((m) => m.startsWith('video/mp4'));
  assert.deepEqual([window?.kind, window?.words], ['mp4', 'H.264, AAC']);
});

test('theme export files are named from the label', () => {
  const cases: [string, string][] = [
    ['Midnight Blue', 'midnight-blue.quorvane-theme.json'],
    ['  --Ünïcode & Co.!  ', 'n-code-co.quorvane-theme.json'],
    ['***', 'theme.quorvane-theme.json'],
  ];
  for (const [label, want] of cases) assert.equal(themeFileName(label), want, label);
});

test('a record time is read in the form its record gives it', () => {
  const at = Date.UTC(2024, 4, 1, 10, 0, 0);
  const cases: [unknown, number | null][] = [
    [String(at), at], // a conversation row: milliseconds as text
    [at, at], // an agent conversation row: a number
    [at / 1000, at], // seconds
    [String(at / 1000), at],
    ['2024-05-01T10:00:00Z', at],
    ['', null],
    ['soon', null],
    [undefined, null],
    [null, null],
    [Number.NaN, null],
  ];
  for (const [value, want] of cases) assert.equal(recordTime(value), want, String(value));
  assert.equal(recordTimeText('soon', String(at)), new Date(at).toLocaleString());
  assert.equal(recordTimeText(undefined, 'never'), '');
});
