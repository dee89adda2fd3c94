import { test } from 'node:test';
import assert from 'node:assert/strict';
import { inflateSync } from 'node:zlib';
import { crc32, encodePng, zlibDeflate } from '../../src/base/png';

function noise(n: number, seed = 7): Uint8Array {
  const out = new Uint8Array(n);
  let s = seed;
  for (let i = 0; i < n; i++) out[i] = (s = (s * 1103515245 + 12345) >>> 0) >>> 24;
  return out;
}

test('our deflate round-trips through zlib for empty, repetitive, random and long-match data', () => {
  const long = new Uint8Array(200_000);
  for (let i = 0; i < long.length; i++) long[i] = (i % 1000) & 0xff; // matches far back and at most 258 long
  const cases: [string, Uint8Array][] = [
    ['empty', new Uint8Array(0)],
    ['one byte', new Uint8Array([42])],
    ['a run', new Uint8Array(70_000).fill(9)],
    ['random', noise(50_000)],
    ['text', new TextEncoder().encode('the quick brown fox '.repeat(500))],
    ['periodic', long],
  ];
  for (const [name, data] of cases) {
    const z = zlibDeflate(data);
    assert.deepEqual(new Uint8Array(inflateSync(z)), data, name);
    if (name === 'a run') assert.ok(z.length < 1000, `${name}: ${z.length} bytes`);
  }
});

test('a PNG carries the pixels back, with sound chunk checksums, and refuses wrong sizes', () => {
  const [w, h] = [37, 21];
  const rgba = noise(w * h * 4, 3);
  const png = encodePng(w, h, rgba);
  assert.ok(png instanceof Uint8Array);
  assert.deepEqual([...png.subarray(0, 8)], [137, 80, 78, 71, 13, 10, 26, 10]);
  const view = new DataView(png.buffer, png.byteOffset);
  let at = 8;
  let idat: Uint8Array = new Uint8Array(0);
  const types: string[] = [];
  while (at < png.length) {
    const len = view.getUint32(at);
    const type = String.fromCharCode(...png.subarray(at + 4, at + 8));
    types.push(type);
    assert.equal(view.getUint32(at + 8 + len), crc32(png.subarray(at + 4, at + 8 + len)), type);
    if (type === 'IDAT') idat = png.subarray(at + 8, at + 8 + len);
    at += 12 + len;
  }
  assert.deepEqual(types, ['IHDR', 'IDAT', 'IEND']);
  // undo the filters: row 0 "None", then "Up"
  const raw = inflateSync(idat);
  const stride = w * 4;
  const back = new Uint8Array(w * h * 4);
  for (let y = 0; y < h; y++) {
    assert.equal(raw[y * (stride + 1)], y === 0 ? 0 : 2);
    for (let x = 0; x < stride; x++) back[y * stride + x] = (raw[y * (stride + 1) + 1 + x] + (y ? back[(y - 1) * stride + x] : 0)) & 0xff;
  }
  assert.deepEqual(back, rgba);
  assert.equal(crc32(new TextEncoder().encode('123456789')), 0xcbf43926);
  for (const [cw, ch, bytes] of [[0, 4, 0], [2, 2, 15], [1.5, 2, 12], [20000, 1, 80000]] as const) {
    const r = encodePng(cw, ch, new Uint8Array(bytes));
    assert.ok(!(r instanceof Uint8Array) && typeof r.error === 'string', `${cw}×${ch}`);
  }
});

import { HearingFramer, resample16k } from '../../src/core';

test('speech resampling: 48 kHz becomes 16 kHz in frames of 1600, whatever the block size', () => {
  const second = Float32Array.from({ length: 48000 }, (_, i) => 0.5 * Math.sin((2 * Math.PI * 440 * i) / 48000));
  const whole = resample16k(second, 48000);
  assert.equal(whole.length, 16000);
  for (const block of [128, 4096, 1000]) {
    const framer = new HearingFramer(48000);
    const frames = [];
    for (let at = 0; at < second.length; at += block) frames.push(...framer.push(second.subarray(at, at + block)));
    assert.equal(frames.length, 10, `block ${block}`);
    assert.ok(frames.every((f) => f.pcm.length === 1600));
    assert.deepEqual(Int16Array.from(frames.flatMap((f) => [...f.pcm])), whole, `block ${block}`);
    assert.ok(Math.abs(frames[0].rms - 0.5 / Math.SQRT2) < 0.01, `rms ${frames[0].rms}`);
    assert.equal(framer.flush().pcm.length, 0);
  }
  // 44.1 kHz interpolates between inputs; a flush hands over the partial frame
  const framer = new HearingFramer(44100);
  assert.equal(framer.push(new Float32Array(2205).fill(0.25)).length, 0);
  const partial = framer.flush();
  assert.equal(partial.pcm.length, 800);
  assert.ok(partial.pcm.every((v) => v === Math.round(0.25 * 32767)));
  assert.deepEqual([...resample16k([-2, 2, 1, -1], 16000)], [-32768, 32767, 32767, -32768]);
});

import { encodePngOffThread } from '../../src/workspaces/three-d/pngOffThread';

test('pictures are encoded in png.worker, and on this thread once it cannot start, to the same bytes', async () => {
  const g = globalThis as Record<string, unknown>;
  g.document = { baseURI: 'http://page.test/studio/' };
  const rgba = noise(3 * 2 * 4);
  const expected = encodePng(3, 2, rgba) as Uint8Array;
  type Posted = { id: number; width: number; height: number; rgba: ArrayBuffer };
  class FakeWorker {
    static made: FakeWorker[] = [];
    onmessage: ((e: { data: unknown }) => void) | null = null;
    onerror: ((e: { preventDefault(): void }) => void) | null = null;
    posted: Posted[] = [];
    constructor(readonly url: URL) {
      FakeWorker.made.push(this);
    }
    postMessage(m: Posted) {
      this.posted.push(m);
    }
    terminate() {}
  }
  g.Worker = FakeWorker;
  try {
    // the worker answers: its bytes come back as they are
    const answered = encodePngOffThread(3, 2, rgba);
    const [worker] = FakeWorker.made;
    assert.equal(String(worker.url), 'http://page.test/assets/png.worker.js');
    const sent = worker.posted[0];
    assert.deepEqual([sent.width, sent.height, new Uint8Array(sent.rgba)], [3, 2, rgba]);
    worker.onmessage?.({ data: { id: sent.id, png: new Uint8Array([1, 2, 3]).buffer } });
    assert.deepEqual(await answered, new Uint8Array([1, 2, 3]));
    // its refusal is the encoder's sentence
    const refused = encodePngOffThread(4, 4, new Uint8Array(10));
    worker.onmessage?.({ data: { id: worker.posted[1].id, error: 'The picture has 10 bytes; 4 × 4 needs 64.' } });
    await assert.rejects(refused, { message: 'The picture has 10 bytes; 4 × 4 needs 64.' });
    // a worker that cannot load: what waits, and all that follows, is encoded here
    const waiting = encodePngOffThread(3, 2, rgba);
    worker.onerror?.({ preventDefault() {} });
    assert.deepEqual(await waiting, expected);
    assert.deepEqual(await encodePngOffThread(3, 2, rgba), expected);
    await assert.rejects(encodePngOffThread(4, 4, new Uint8Array(10)), /10 bytes; 4 × 4 needs 64/);
    assert.equal(FakeWorker.made.length, 1, 'no second worker after the first could not start');
  } finally {
    delete g.Worker;
    delete g.document;
  }
});

import { readUnwrapFile, unwrapFingerprint, writeUnwrapFile } from '../../src/core';
import { deflateSync } from 'node:zlib';
import { zlibInflate } from '../../src/base/inflate';

const square = (shape?: number | null) => ({
  ...(shape === undefined ? {} : { shape }),
  source: 4,
  fingerprint: unwrapFingerprint([0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0], [0, 1, 2, 0, 2, 3]),
  xref: [0, 1, 2, 3, 2],
  uv: [0, 0, 1, 0, 1, 1, 0, 1, 0.5, 0.5],
  index: [0, 1, 2, 0, 4, 3],
});

/** A file around a body of words, compressed by zlib itself (level 6). */
function fileOf(version: number, words: number[], bodyBytes?: Uint8Array): Uint8Array {
  const body: Uint8Array = bodyBytes ?? new Uint8Array(new Uint32Array(words).buffer);
  const head = Buffer.alloc(8);
  head.write('QVUV', 0, 'latin1');
  head.writeUInt32LE(version, 4);
  const packed = new Uint8Array(deflateSync(body, { level: 6 }));
  const out = new Uint8Array(8 + packed.length);
  out.set(new Uint8Array(head));
  out.set(packed, 8);
  return out;
}

test('unwrap files: versions 1 and 2 round-trip, and zlib reads what we write', () => {
  for (const unwrap of [{ islands: 2, layouts: [square(), square()] }, { islands: 3, layouts: [square(4), square(9)] }, { islands: 0, layouts: [] }]) {
    const bytes = writeUnwrapFile(unwrap);
    assert.equal(new DataView(bytes.buffer, bytes.byteOffset).getUint32(4, true), unwrap.layouts.some((l) => 'shape' in l) ? 2 : 1);
    assert.deepEqual(readUnwrapFile(bytes), { unwrap });
  }
  assert.throws(() => writeUnwrapFile({ islands: 1, layouts: [square(1), square()] }), { message: 'An unwrap names the shape of some of its parts and not of others.' });
  // a file made by zlib at level 6 (dynamic Huffman blocks) reads too
  const words = [1, 1, 4, 123, 3, 3, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1];
  const uv = new Float32Array([0, 0, 1, 0, 0, 1]);
  words.splice(8, 6, ...new Uint32Array(uv.buffer));
  const read = readUnwrapFile(fileOf(1, words));
  assert.ok('unwrap' in read, JSON.stringify(read));
  assert.deepEqual(read.unwrap.layouts[0].index, [0, 1, 2]);
  assert.equal(unwrapFingerprint([0, 1, 2], [0]), unwrapFingerprint([0, 1, 2], [0]));
  assert.notEqual(unwrapFingerprint([0, 1, 2], [0]), unwrapFingerprint([0, 1, 2.0001], [0]));
});

test('unwrap files are compressed as zlib does at level 6, and our reader takes every block kind', () => {
  // a layout the size of a small model: 6000 vertices on a grid, 11000 triangles
  const layout = { shape: 0, source: 5000, fingerprint: 1, xref: [] as number[], uv: [] as number[], index: [] as number[] };
  for (let v = 0; v < 6000; v++) layout.xref.push(Math.floor(v * 0.83)), layout.uv.push(Math.fround((v % 80) / 80), Math.fround(Math.floor(v / 80) / 80));
  for (let t = 0; t < 11000; t++) layout.index.push((t >> 1) % 6000, ((t >> 1) + 1) % 6000, ((t >> 1) + 80) % 6000);
  const unwrap = { islands: 4, layouts: [layout] };
  const file = writeUnwrapFile(unwrap);
  const packed = file.subarray(8);
  assert.deepEqual([packed[0], packed[1]], [0x78, 0x9c], 'the zlib header names the default level');
  const body = inflateSync(packed);
  const level6 = deflateSync(new Uint8Array(body), { level: 6 }).length;
  assert.ok(packed.length <= level6 * 1.03, `${packed.length} bytes where zlib makes ${level6}`);
  assert.deepEqual(readUnwrapFile(file), { unwrap });
  // stored (incompressible), fixed (tiny) and dynamic blocks, several of them, come back through our reader
  for (const data of [noise(70_000), new Uint8Array([1, 2, 3]), new Uint8Array(body)]) {
    const z = zlibDeflate(data);
    assert.deepEqual(zlibInflate(z, data.length), data);
    assert.deepEqual(new Uint8Array(inflateSync(z)), data);
    // one byte over the caller's bound, and the stream is refused rather than held
    assert.equal(zlibInflate(z, data.length - 1), null);
  }
});

test('unwrap files: each damage is answered with its sentence, never a throw', () => {
  const good = writeUnwrapFile({ islands: 1, layouts: [square()] });
  const damaged = "The model's saved unwrap is damaged.";
  const cases: [string, Uint8Array, string][] = [
    ['too short', good.subarray(0, 7), "The model's saved unwrap is not an unwrap file."],
    ['wrong magic', Uint8Array.from([0x51, 0x56, 0x55, 0x57, ...good.subarray(4)]), "The model's saved unwrap is not an unwrap file."],
    ['version 3', fileOf(3, [0, 0]), "The model's unwrap was saved by a newer Quorvane: update to open it."],
    ['xref equal to the source count', fileOf(1, [1, 1, 4, 0, 1, 0, 4, 0, 0]), damaged],
    ['index past the vertices', fileOf(1, [1, 1, 4, 0, 1, 3, 0, 0, 0, 0, 0, 1]), damaged],
    ['body shorter than 8 bytes', fileOf(1, [1]), damaged],
    ['body not whole words', fileOf(1, [], new Uint8Array(10)), damaged],
    ['a length beyond the words', fileOf(1, [1, 1, 4, 0, 0x40000000, 0]), damaged],
    ['words left over', fileOf(1, [0, 0, 7]), damaged],
    ['a broken stream', Uint8Array.from([...good.subarray(0, good.length - 3), 0, 0, 0]), damaged],
    ['a cut stream', good.subarray(0, 12), damaged],
    ['a stream cut inside its blocks', large.subarray(0, Math.floor(large.length * 0.6)), damaged],
    ['200 KB that would inflate to 200 MB', bomb(200_000), damaged],
  ];
  for (const [name, bytes, sentence] of cases) assert.deepEqual(readUnwrapFile(bytes), { error: sentence }, name);
});

/** A file of many layouts, so its stream runs over several blocks. */
const large = writeUnwrapFile({ islands: 1, layouts: Array.from({ length: 400 }, (_, i) => ({ ...square(), fingerprint: i * 7919 })) });

/**
 * A zlib bomb: one dynamic Huffman block whose length 258 and distance 1 take
 * a bit each, so every zero byte after its header stands for 1032 bytes.
 */
function bomb(zeros: number): Uint8Array {
  const bytes: number[] = [0x78, 0x9c];
  let bits = 0;
  let count = 0;
  const put = (value: number, n: number) => {
    for (let i = 0; i < n; i++) {
      bits |= ((value >> i) & 1) << count++;
      if (count === 8) bytes.push(bits), (bits = 0), (count = 0);
    }
  };
  const code = (value: number, n: number) => {
    for (let i = n - 1; i >= 0; i--) put((value >> i) & 1, 1);
  };
  put(1, 1); // the last block
  put(2, 2); // dynamic codes
  put(286 - 257, 5);
  put(0, 5); // one distance code
  put(18 - 4, 4);
  // code lengths of 0, 1, 2 and 18 (two bits each: 00, 01, 10, 11), in the format's order
  const order = [16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1];
  for (const symbol of order) put([0, 1, 2, 18].includes(symbol) ? 2 : 0, 3);
  const length = (l: number) => code(l, 2);
  const zeroRun = (n: number) => (code(3, 2), put(n - 11, 7));
  length(2); // the literal 0
  zeroRun(138);
  zeroRun(117);
  length(2); // the end of the block
  zeroRun(28);
  length(1); // length 258: code 0
  length(1); // distance 1: code 0
  code(2, 2); // the literal 0 starts the copies
  put(0, 8 - count);
  const out = new Uint8Array(8 + bytes.length + zeros + 4);
  out.set([0x51, 0x56, 0x55, 0x56, 1, 0, 0, 0]);
  out.set(bytes, 8);
  return out;
}

test('the unwrap writer refuses what its reader would call damaged, each in a sentence, and takes a null shape as none', () => {
  const cases: [string, object, string][] = [
    ['a point at the source count', { ...square(1), xref: [0, 1, 2, 4, 2] }, 'Layout 1 of the unwrap has vertex 3 on point 4, and its shape has 4 points.'],
    ['a point below zero', { ...square(1), xref: [0, -1, 2, 3, 2] }, 'Layout 1 of the unwrap has vertex 1 on point -1, and its shape has 4 points.'],
    ['a corner at the vertex count', { ...square(1), index: [0, 1, 2, 0, 5, 3] }, 'Layout 1 of the unwrap has corner 4 on vertex 5, and it has 5 vertices.'],
    ['a corner between vertices', { ...square(1), index: [0, 1, 2, 0, 1.5, 3] }, 'Layout 1 of the unwrap has corner 4 on vertex 1.5, and it has 5 vertices.'],
    ['corners not whole triangles', { ...square(1), index: [0, 1, 2, 0, 4] }, 'Layout 1 of the unwrap has 5 corners: triangles take three each.'],
    ['three coordinates a vertex', { ...square(1), uv: [...square().uv, 0, 0, 0, 0, 0] }, 'Layout 1 of the unwrap has 5 vertices and 15 coordinates: it takes two a vertex.'],
    ['one coordinate short', { ...square(1), uv: square().uv.slice(1) }, 'Layout 1 of the unwrap has 5 vertices and 9 coordinates: it takes two a vertex.'],
    ['a source count in parts', { ...square(1), source: 4.5 }, 'Layout 1 of the unwrap is of a shape of 4.5 points: a count is a whole number.'],
  ];
  for (const [name, layout, sentence] of cases) {
    assert.throws(() => writeUnwrapFile({ islands: 1, layouts: [square(1), layout as ReturnType<typeof square>] }), { message: sentence.replace('Layout 1', 'Layout 2') }, name);
  }
  // null and a missing shape are one and the same: a version 1 file, or the mixed sentence beside a named one
  const unnamed = writeUnwrapFile({ islands: 2, layouts: [square(null), square()] });
  assert.equal(new DataView(unnamed.buffer, unnamed.byteOffset).getUint32(4, true), 1);
  assert.deepEqual(readUnwrapFile(unnamed), { unwrap: { islands: 2, layouts: [square(), square()] } });
  assert.throws(() => writeUnwrapFile({ islands: 1, layouts: [square(1), square(null)] }), { message: 'An unwrap names the shape of some of its parts and not of others.' });
});

import { microphoneRefusal } from '../../src/core';

test('a failed microphone opening is told in one of three sentences', () => {
  const cases: [unknown, string][] = [
    [{ name: 'NotAllowedError' }, 'The microphone was refused. Allow it for Quorvane Studio and try again.'],
    [{ name: 'SecurityError' }, 'The microphone was refused. Allow it for Quorvane Studio and try again.'],
    [{ name: 'NotFoundError' }, 'No microphone was found.'],
    [{ name: 'OverconstrainedError' }, 'No microphone was found.'],
    [{ name: 'NotReadableError' }, 'The microphone is busy or could not be opened.'],
    [new Error('odd'), 'The microphone is busy or could not be opened.'],
    [null, 'The microphone is busy or could not be opened.'],
  ];
  for (const [error, sentence] of cases) assert.equal(microphoneRefusal(error), sentence);
});

import { openMicrophone } from '../../src/services/speech/microphone';

test('a microphone that opens but cannot be listened to is stopped again and told as busy', async () => {
  const g = globalThis as Record<string, unknown>;
  const saved = ['navigator', 'document', 'AudioContext'].map((k) => [k, Object.getOwnPropertyDescriptor(g, k)] as const);
  const cases: [string, { construct?: boolean; source?: boolean; module?: boolean }][] = [
    ['the audio context cannot be made', { construct: true }],
    ['the stream cannot become a source', { source: true }],
    ['the worklet cannot be loaded', { module: true }],
  ];
  try {
    for (const [name, fail] of cases) {
      const stopped: string[] = [];
      let asked: unknown = null;
      let closed = 0;
      const stream = { getTracks: () => [{ stop: () => stopped.push('audio') }] };
      Object.defineProperty(g, 'navigator', { configurable: true, value: { mediaDevices: { getUserMedia: async (c: unknown) => ((asked = c), stream) } } });
      Object.defineProperty(g, 'document', { configurable: true, value: { baseURI: 'http://127.0.0.1/' } });
      Object.defineProperty(g, 'AudioContext', {
        configurable: true,
        value: class {
          sampleRate = 48000;
          audioWorklet = { addModule: async () => { if (fail.module) throw new Error('no module'); } };
          constructor() { if (fail.construct) throw new Error('no context'); }
          createMediaStreamSource() { if (fail.source) throw new Error('no source'); return { connect() {}, disconnect() {} }; }
          async close() { closed++; }
        },
      });
      assert.deepEqual(await openMicrophone(() => {}), { error: 'The microphone is busy or could not be opened.' }, name);
      assert.deepEqual(stopped, ['audio'], `${name}: the microphone is let go`);
      assert.equal(closed, fail.construct ? 0 : 1, `${name}: the audio context is closed`);
      assert.deepEqual(asked, { audio: { channelCount: 1, echoCancellation: true, noiseSuppression: true, autoGainControl: true } }, name);
    }
  } finally {
    for (const [k, d] of saved) d ? Object.defineProperty(g, k, d) : delete g[k];
  }
});
