import { test } from 'node:test';
import assert from 'node:assert/strict';
import { followJob, pollStart, pollStep, MISSES_ALLOWED, LONGEST_WAIT_MS, type JobReading, type PollState } from '../../src/services/poll';
import { addClip, exportBody, exportRefusal, exportSize, moveClip, removeClip, setDuration, timelineLength, trimClip, type TimelineClip } from '../../src/workspaces/video/cuts';

type Job = { status: string; error?: string };
const classify = (j: Job): JobReading<Job> =>
  j.status === 'done' ? { phase: 'done', value: j } : j.status === 'error' ? { phase: 'failed', value: j, error: j.error ?? '' } : { phase: 'running', value: j };

test('job polling: running answers wait longer, failed reads are forgiven until too many in a row, a settled job stays settled', () => {
  const running = { kind: 'answer' as const, reading: classify({ status: 'running' }) };
  const miss = { kind: 'miss' as const, error: 'The server did not answer', gone: false };
  let s: PollState<Job> = pollStart();
  const waits: number[] = [];
  for (let i = 0; i < 8; i++) {
    s = pollStep(s, running);
    assert.equal(s.phase, 'running');
    if (s.phase === 'running') waits.push(s.wait);
  }
  assert.ok(waits.every((w, i) => i === 0 || w >= waits[i - 1]), `waits grow: ${waits}`);
  assert.equal(waits.at(-1), LONGEST_WAIT_MS);

  // misses below the limit, broken by an answer, start counting again
  for (let i = 0; i < MISSES_ALLOWED - 1; i++) s = pollStep(s, miss);
  s = pollStep(s, running);
  for (let i = 0; i < MISSES_ALLOWED - 1; i++) s = pollStep(s, miss);
  assert.equal(s.phase, 'running');
  s = pollStep(s, miss);
  assert.deepEqual(s, { phase: 'failed', value: { status: 'running' }, error: 'The server did not answer' });
  assert.equal(pollStep(s, { kind: 'answer', reading: classify({ status: 'done' }) }), s, 'a late answer changes nothing');

  const cases: [string, Parameters<typeof pollStep<Job>>[1], PollState<Job>['phase'], string?][] = [
    ['done', { kind: 'answer', reading: classify({ status: 'done' }) }, 'done'],
    ['the job\'s own failure', { kind: 'answer', reading: classify({ status: 'error', error: 'Venice is not connected' }) }, 'failed', 'Venice is not connected'],
    ['a job the server no longer has', { kind: 'miss', error: 'No image job x', gone: true }, 'failed', 'No image job x'],
    ['the view letting go', { kind: 'stop' }, 'stopped'],
  ];
  for (const [what, event, phase, error] of cases) {
    const next = pollStep(pollStart<Job>(), event);
    assert.equal(next.phase, phase, what);
    if (error) assert.equal((next as { error: string }).error, error, what);
  }
});

test('followJob reads until the job settles, tells each state, and stops at once when let go', async () => {
  const answers: (Job | Error)[] = [{ status: 'running' }, new Error('busy'), { status: 'running' }, { status: 'done' }];
  const seen: string[] = [];
  const sleeps: number[] = [];
  const end = await followJob<Job>({
    read: async () => {
      const a = answers.shift()!;
      if (a instanceof Error) throw a;
      return a;
    },
    classify,
    onState: (s) => seen.push(s.phase),
    signal: new AbortController().signal,
    sleep: async (ms) => void sleeps.push(ms),
  });
  assert.equal(end.phase, 'done');
  assert.deepEqual(seen, ['running', 'running', 'running', 'running', 'done']);
  assert.equal(sleeps.length, 3);

  const stop = new AbortController();
  let reads = 0;
  const stopped = await followJob<Job>({
    read: async () => {
      reads++;
      stop.abort();
      return { status: 'running' };
    },
    classify,
    onState: () => {},
    signal: stop.signal,
    sleep: async () => assert.fail('no wait after a stop'),
  });
  assert.equal(stopped.phase, 'stopped');
  assert.equal(reads, 1);

  const gone = await followJob<Job>({
    read: async () => Promise.reject(Object.assign(new Error('No such export'), { status: 404 })),
    classify,
    onState: () => {},
    signal: new AbortController().signal,
    sleep: async () => assert.fail('a job that is gone is not asked again'),
  });
  assert.deepEqual(gone, { phase: 'failed', value: null, error: 'No such export' });
});

test('timeline: clips are added, moved within the ends, trimmed inside their source and removed', () => {
  let t: TimelineClip[] = [];
  t = addClip(t, 'video/media/a.mp4', 'c1', 4);
  t = addClip(t, 'video/media/b.mp4', 'c2');
  t = addClip(t, 'video/media/a.mp4', 'c3', 4);
  assert.equal(timelineLength(t), null, 'b is not probed yet');
  assert.equal(exportRefusal(t), 'Clip 2 has no out point yet.');
  t = setDuration(t, 'video/media/b.mp4', 2.5);
  assert.equal(timelineLength(t), 10.5);

  const ids = (list: TimelineClip[]) => list.map((c) => c.id).join(' ');
  assert.equal(ids(moveClip(t, 'c3', -1)), 'c1 c3 c2');
  assert.equal(ids(moveClip(t, 'c1', -1)), 'c1 c2 c3');
  assert.equal(ids(moveClip(t, 'c1', 5)), 'c2 c3 c1');
  assert.equal(ids(moveClip(t, 'nope', 1)), 'c1 c2 c3');

  const cases: [string, 'in' | 'out', number, number, number | null][] = [
    ['in inside', 'in', 1.25, 1.25, 4],
    ['in before the start', 'in', -3, 0, 4],
    ['in past the out point stops short of it', 'in', 9, 3.9, 4],
    ['out beyond the source', 'out', 7, 0, 4],
    ['out before the in point', 'out', -1, 0, 0.1],
    ['not a number changes nothing', 'out', Number.NaN, 0, 4],
  ];
  for (const [what, edge, value, wantIn, wantOut] of cases) {
    const c = trimClip(t, 'c1', edge, value)[0];
    assert.deepEqual([c.in, c.out], [wantIn, wantOut], what);
  }
  // a later probe shorter than the out point brings it back
  const shorter = setDuration(trimClip(t, 'c1', 'in', 3.5), 'video/media/a.mp4', 3);
  assert.deepEqual([shorter[0].in, shorter[0].out], [2.9, 3]);

  assert.equal(ids(removeClip(t, 'c2')), 'c1 c3');
  assert.equal(exportRefusal([]), 'Add clips to the timeline to export it.');
});

test('the export body lists each source once and cuts every clip to whole frames', () => {
  let t: TimelineClip[] = [];
  t = addClip(t, 'video/media/a.mp4', 'c1', 2);
  t = addClip(t, 'video/media/b.mp4', 'c2', 1);
  t = addClip(t, 'video/media/a.mp4', 'c3', 2);
  t = trimClip(t, 'c1', 'in', 0.5);
  t = trimClip(t, 'c3', 'out', 0.01);
  const body = exportBody(t, { fps: 25, width: 320, height: 240, out: 'video/exports/x.mp4' });
  assert.deepEqual(body, {
    doc: {
      fps: 25,
      sources: [
        { id: 's1', path: 'video/media/a.mp4' },
        { id: 's2', path: 'video/media/b.mp4' },
      ],
      tracks: [
        {
          clips: [
            { id: 'c1', source: 's1', in: 0.5, length: 38 },
            { id: 'c2', source: 's2', in: 0, length: 25 },
            { id: 'c3', source: 's1', in: 0, length: 3 },
          ],
        },
      ],
    },
    width: 320,
    height: 240,
    fit: 'fit',
    out: 'video/exports/x.mp4',
  });
  assert.deepEqual(exportSize(641, 359), { width: 642, height: 360 });
  assert.deepEqual(exportSize(4, 10000), { width: 16, height: 8192 });
});
