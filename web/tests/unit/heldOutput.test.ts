import { test } from 'node:test';
import assert from 'node:assert/strict';
import { HeldOutput } from '../../src/base/heldOutput';

const encoder = new TextEncoder();
const decoder = new TextDecoder();
const lines = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => `${from + i}\n`);

// Held with room for 3 line feeds: what a terminal not shown is handed once it is.
const cases: { what: string; pieces: string[]; handed: string }[] = [
  { what: 'plain lines past the limit: the first piece and the newest lines', pieces: lines(1, 6), handed: '1\n4\n5\n6\n' },
  { what: 'plain lines within the limit: all of them', pieces: lines(1, 4), handed: '1\n2\n3\n4\n' },
  {
    what: 'colours of the lines let go are kept, in order',
    pieces: ['1\n', '\x1b[31m2\n', '\x1b[1;4m3\n', ...lines(4, 7)],
    handed: '1\n\x1b[31m\x1b[1;4m5\n6\n7\n',
  },
  {
    what: 'a colour from the default look drops the colours before it',
    pieces: ['1\n', '\x1b[31m2\n', '\x1b[0;32m3\n', '\x1b[m4\n', ...lines(5, 8)],
    handed: '1\n\x1b[m6\n7\n8\n',
  },
  { what: 'a cursor move: nothing is let go', pieces: ['1\n', '2\n', '\x1b[2A3\n', ...lines(4, 8)], handed: '1\n2\n\x1b[2A3\n4\n5\n6\n7\n8\n' },
  { what: 'a mode set: nothing is let go', pieces: ['1\n', '\x1b[?1049h2\n', ...lines(3, 7)], handed: '1\n\x1b[?1049h2\n3\n4\n5\n6\n7\n' },
  { what: 'a sequence two pieces share: nothing is let go', pieces: ['1\n', '\x1b[3', '1m2\n', ...lines(3, 7)], handed: '1\n\x1b[31m2\n3\n4\n5\n6\n7\n' },
  { what: 'a control of the upper set: nothing is let go', pieces: ['1\n', '\u009b2A2\n', ...lines(3, 7)], handed: '1\n\u009b2A2\n3\n4\n5\n6\n7\n' },
  { what: 'a form feed (a line feed to xterm): nothing is let go', pieces: ['1\n', '\f2\n', ...lines(3, 7)], handed: '1\n\f2\n3\n4\n5\n6\n7\n' },
  { what: 'a sequence the first piece ends (the terminal hidden inside it) stays with it', pieces: ['5;1H1\n', ...lines(2, 6)], handed: '5;1H1\n4\n5\n6\n' },
];

test('a terminal not shown is handed what it would have kept, and no further back than its scrollback', () => {
  for (const c of cases) {
    const held = new HeldOutput(() => ({ lines: 3, bytes: 1 << 20 }));
    for (const piece of c.pieces) held.push(encoder.encode(piece));
    assert.equal(decoder.decode(held.take()), c.handed, c.what);
    assert.ok(held.empty, `${c.what}: nothing held after`);
    // held again from nothing: plain output is let go again
    for (const piece of lines(1, 6)) held.push(encoder.encode(piece));
    assert.equal(decoder.decode(held.take()), '1\n4\n5\n6\n', `${c.what}: held again`);
  }
});

test('past its bytes the holder is full: the terminal takes it all', () => {
  const held = new HeldOutput(() => ({ lines: 3, bytes: 8 }));
  held.push(encoder.encode('\x1b[2J'));
  assert.equal(held.full, false);
  held.push(encoder.encode('12345'));
  assert.equal(held.full, true);
  assert.equal(decoder.decode(held.take()), '\x1b[2J12345');
  assert.equal(held.full, false);
});
