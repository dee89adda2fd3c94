import { test } from 'node:test';
import assert from 'node:assert/strict';
import { addClip, exportBody, setClip, timelineLength, type TimelineClip } from '../../src/workspaces/video/cuts';
import { clipsInTree } from '../../src/workspaces/video/bin';
import { keepTimeline, readKeptTimeline } from '../../src/workspaces/video/keptTimeline';

test('cuts with speed, fades, a cross-fade, blur, zoom and volume keys, and music, in the exported document', () => {
  let t: TimelineClip[] = [];
  t = addClip(t, 'video/media/a.mp4', 'c1', 4);
  t = addClip(t, 'video/media/b.mp4', 'c2', 2);
  t = setClip(t, 'c1', { speed: 2, fadeIn: 0.5, blur: 8, keys: [{ at: 1, volume: 1.5 }] });
  t = setClip(t, 'c2', { crossfade: 1, zoom: 0.5, volume: 0.25, fadeOut: 1 });
  const body = exportBody(t, { fps: 25, width: 320, height: 240, out: 'x.mp4' }, { muted: false, music: { path: 'video/media/song.mp3', volume: 0.8 } });
  const [picture, own, music] = body.doc.tracks as { kind?: string; muted?: boolean; clips: Record<string, unknown>[] }[];
  // 4 s at twice the speed is 2 s; the first cut fades in from black, the last out to black
  assert.deepEqual(picture, {
    clips: [
      { id: 'c1', source: 's1', in: 0, length: 50, enter: { frames: 13 }, speed: 2, effects: [{ kind: 'blur', x: 0, y: 0, w: 1, h: 1, amount: 0.08 }] },
      { id: 'c2', source: 's2', in: 0, length: 50, enter: { frames: 25 }, exit: { frames: 25 }, effects: [{ kind: 'zoom', x: 0.25, y: 0.25, w: 0.5, h: 0.5, amount: 0 }] },
    ],
  });
  // each cut's sound settings ride on the first sound track, linked by id
  assert.deepEqual(own, {
    kind: 'audio',
    muted: false,
    clips: [
      { id: 'c1-sound', link: 'c1', source: 's1', in: 0, length: 50, keys: [{ at: 1, volume: 1 }] },
      { id: 'c2-sound', link: 'c2', source: 's2', in: 0, length: 50, volume: 0.25 },
    ],
  });
  assert.equal(timelineLength(t, 25), 4, 'a cross-fade does not shorten the film');
  assert.deepEqual(music, { kind: 'audio', muted: false, clips: [{ id: 'music', source: 's3', in: 0, start: 0, length: 100, volume: 0.8 }] });
  assert.deepEqual(
    body.doc.sources.map((s) => s.path),
    ['video/media/a.mp4', 'video/media/b.mp4', 'video/media/song.mp3'],
  );
  assert.equal(
    exportBody(
      t.map((c) => ({ ...c, volume: undefined, keys: undefined })),
      { fps: 25, width: 320, height: 240, out: 'x.mp4' },
    ).doc.tracks.length,
    1,
    'no sound track when nothing asks for one',
  );
});

test('the bin takes the playable files under video/media by their paths, below the tree root', () => {
  const tree = [
    {
      id: '.',
      name: 'fixture',
      children: [
        {
          id: 'video',
          name: 'video',
          children: [
            {
              id: 'video/media',
              name: 'media',
              children: [
                { id: 'video/media/b.mp4', name: 'b.mp4' },
                { id: 'video/media/a.mp3', name: 'a.mp3' },
                { id: 'video/media/notes.txt', name: 'notes.txt' },
              ],
            },
          ],
        },
        { id: 'clip.mp4', name: 'clip.mp4' },
      ],
    },
  ];
  assert.deepEqual(clipsInTree(tree), ['video/media/a.mp3', 'video/media/b.mp4']);
});

test('a kept timeline reads back as written; what does not read as a clip is left out, a damaged one opens empty', () => {
  const stored = new Map<string, string>();
  (globalThis as { localStorage?: unknown }).localStorage = {
    getItem: (k: string) => stored.get(k) ?? null,
    setItem: (k: string, v: string) => void stored.set(k, v),
    removeItem: (k: string) => void stored.delete(k),
  };
  const clip: TimelineClip = { id: 'c1', path: 'video/media/a.mp4', in: 0.5, out: 2, duration: 4, speed: 2, keys: [{ at: 1, volume: 0.5 }] };
  assert.ok(keepTimeline('/p', { clips: [clip], sound: { muted: true, music: { path: 'video/media/s.mp3', volume: 0.8 } } }));
  assert.deepEqual(readKeptTimeline('/p'), { clips: [clip], sound: { muted: true, music: { path: 'video/media/s.mp3', volume: 0.8 } } });
  const empty = { clips: [], sound: { muted: false, music: null } };
  assert.deepEqual(readKeptTimeline('/other'), empty, 'another project keeps its own');
  const cases: [string, unknown, TimelineClip[]][] = [
    ['no path', [{ id: 'c1', in: 0, out: 1, duration: 1 }], []],
    ['an in point that is no number', [{ ...clip, in: 'x' }], []],
    ['an unknown out point', [{ ...clip, out: null, duration: null }], [{ ...clip, out: null, duration: null }]],
    ['a key without its volume, a speed as text', [{ ...clip, speed: '3', keys: [{ at: 1 }, { at: 2, volume: 1 }] }], [{ ...clip, speed: undefined, keys: [{ at: 2, volume: 1 }] }]],
  ];
  for (const [what, clips, read] of cases) {
    stored.set('quorvane.timeline:/p', JSON.stringify({ clips, sound: null }));
    assert.deepEqual(JSON.parse(JSON.stringify(readKeptTimeline('/p'))), JSON.parse(JSON.stringify({ clips: read, sound: empty.sound })), what);
  }
  stored.set('quorvane.timeline:/p', '{"clips": [');
  assert.deepEqual(readKeptTimeline('/p'), empty, 'damaged');
  assert.ok(keepTimeline('/p', empty));
  assert.equal(stored.has('quorvane.timeline:/p'), false, 'an empty timeline is not kept');
});
