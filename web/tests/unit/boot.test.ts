import { test } from 'node:test';
import assert from 'node:assert/strict';
import { BootGate, mapServerEvent, readThemeCache, filterLogLines, appendLogLine, logTone } from '../../src/core';

function fakeClock() {
  let frames: (() => void)[] = [];
  const timers: { at: number; cb: () => void }[] = [];
  let now = 0;
  return {
    clock: {
      frame: (cb: () => void) => void frames.push(cb),
      timeout: (cb: () => void, ms: number) => {
        const t = { at: now + ms, cb };
        timers.push(t);
        return t;
      },
      clearTimeout: (h: unknown) => {
        const i = timers.indexOf(h as (typeof timers)[number]);
        if (i >= 0) timers.splice(i, 1);
      },
    },
    frame() {
      const run = frames;
      frames = [];
      run.forEach((f) => f());
    },
    advance(ms: number) {
      now += ms;
      for (const t of timers.filter((t) => t.at <= now)) {
        timers.splice(timers.indexOf(t), 1);
        t.cb();
      }
    },
  };
}

test('the gate opens after three clean frames with every signal and no hold', () => {
  const f = fakeClock();
  const gate = new BootGate(f.clock);
  let reason: string | null = null;
  gate.onOpen((r) => (reason = r));
  gate.start();
  gate.earn('fonts');
  gate.earn('store');
  const release = gate.hold('sky');
  gate.earn('graph');
  for (let i = 0; i < 5; i++) f.frame();
  assert.equal(reason, null, 'a hold keeps it shut');
  release();
  f.frame();
  f.frame();
  // a hold taken between two checks restarts the count
  const again = gate.hold('sky');
  again();
  f.frame();
  f.frame();
  assert.equal(reason, null);
  f.frame();
  assert.equal(reason, 'ready');
});

test('the gate opens at the cap or on failure, logging what was missing', () => {
  const f = fakeClock();
  const lines: string[] = [];
  const gate = new BootGate(f.clock, (l) => lines.push(l));
  let reason: string | null = null;
  gate.onOpen((r) => (reason = r));
  gate.start();
  gate.earn('fonts');
  gate.hold('sky');
  gate.hold('sky');
  f.advance(7999);
  assert.equal(reason, null);
  f.advance(1);
  assert.equal(reason, 'cap 8000 ms');
  assert.deepEqual(lines, ['boot gate opened (cap 8000 ms) without store, graph, hold:sky×2']);

  const g2 = new BootGate(fakeClock().clock);
  let r2: string | null = null;
  g2.onOpen((r) => (r2 = r));
  g2.fail();
  assert.equal(r2, 'failure');
});

test('a broken theme cache is ignored entry by entry', () => {
  assert.deepEqual(readThemeCache('{"--theme-surface":"#204060","--window-opacity-pct":"60%","--n":3,"color":"red"}'), {
    '--theme-surface': '#204060',
    '--window-opacity-pct': '60%',
  });
  for (const text of [null, '', 'not json', '[1,2]', '"text"', 'null']) assert.deepEqual(readThemeCache(text), {});
});

test('server events become page events; the page ignores its own preference echo', () => {
  assert.deepEqual(mapServerEvent('{"type":"StoreFileRemoved","payload":{"path":"a.ts"}}', 'studio:me'), {
    kind: 'store',
    type: 'deleted',
    payload: { path: 'a.ts', kind: 'file', origin: 'watcher' },
  });
  assert.deepEqual(mapServerEvent('{"type":"PreferenceChanged","payload":{"key":"k","origin":"studio:other"}}', 'studio:me'), { kind: 'preference', key: 'k', value: null });
  assert.equal(mapServerEvent('{"type":"PreferenceChanged","payload":{"key":"k","value":1,"origin":"studio:me"}}', 'studio:me'), null);
  assert.deepEqual(mapServerEvent('{"type":"ProjectRenamed","payload":{"path":"/p","label":"Shop"}}', 'studio:me'), {
    kind: 'project',
    type: 'ProjectRenamed',
    payload: { path: '/p', label: 'Shop' },
  });
  for (const type of ['ProjectFolderGone', 'ProjectFolderBack']) {
    assert.deepEqual(mapServerEvent(`{"type":"${type}","payload":{"path":"/p"}}`, 'studio:me'), { kind: 'project', type, payload: { path: '/p' } });
  }
  assert.equal(mapServerEvent('{"type":"SomethingNew","payload":{}}', 'studio:me'), null);
  assert.equal(mapServerEvent('not json', 'studio:me'), null);
});

test('server log lines: tone, filter and the last 500', () => {
  assert.equal(logTone('x WARN then ERROR'), 'error');
  assert.equal(logTone('WARN and INFO'), 'warn');
  assert.equal(logTone('INFO ok'), 'info');
  assert.equal(logTone('warn in lower case'), 'plain');
  const lines = [{ line: 'WARN Disk' }, { line: 'info ok' }];
  assert.deepEqual(filterLogLines(lines, 'disk'), [{ line: 'WARN Disk' }]);
  assert.deepEqual(filterLogLines(lines, 'zzz'), []);
  let kept: number[] = [];
  for (let i = 0; i < 600; i++) kept = appendLogLine(kept, i);
  assert.equal(kept.length, 500);
  assert.equal(kept[0], 100);
});
