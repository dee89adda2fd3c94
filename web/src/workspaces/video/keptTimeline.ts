// The timeline of each project, kept in the browser's local storage as it is
// edited: the server only ever reads a timeline for an export, so without
// this a reload, a page that crashed or a visit to another project lost every
// cut. A value this page cannot read gives an empty timeline; a clip whose
// fields are not as written here is left out. Every window of the browser
// shares the kept timeline: a window follows another's changes to it
// (Timeline.tsx), so that neither puts its older cuts over the other's.
import { logOnce } from '../../base/logOnce';
import { readStorage, writeStorage } from '../../platform/storage';
import { NO_SOUND_CHANGE, type TimelineClip, type TimelineSound } from './cuts';

export interface KeptTimeline {
  clips: TimelineClip[];
  sound: TimelineSound;
}

const PREFIX = 'quorvane.timeline:';

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const orNull = (v: unknown): number | null | undefined => (v === null ? null : finite(v) ? v : undefined);

function readClip(raw: unknown): TimelineClip | null {
  if (!raw || typeof raw !== 'object') return null;
  const c = raw as Record<string, unknown>;
  const out = orNull(c.out);
  const duration = orNull(c.duration);
  if (typeof c.id !== 'string' || typeof c.path !== 'string' || !finite(c.in) || out === undefined || duration === undefined) return null;
  const clip: TimelineClip = { id: c.id, path: c.path, in: c.in, out, duration };
  for (const key of ['speed', 'fadeIn', 'fadeOut', 'crossfade', 'volume', 'blur', 'zoom'] as const) if (finite(c[key])) clip[key] = c[key];
  if (Array.isArray(c.keys)) clip.keys = c.keys.filter((k): k is { at: number; volume: number } => !!k && finite(k.at) && finite(k.volume)).map((k) => ({ at: k.at, volume: k.volume }));
  return clip;
}

function readSound(raw: unknown): TimelineSound {
  if (!raw || typeof raw !== 'object') return NO_SOUND_CHANGE;
  const s = raw as Record<string, unknown>;
  const m = s.music as Record<string, unknown> | null | undefined;
  const music = m && typeof m === 'object' && typeof m.path === 'string' && finite(m.volume) ? { path: m.path, volume: m.volume } : null;
  return { muted: s.muted === true, music };
}

/** The timeline in a kept value (as `keepTimeline` writes it), or an empty one. */
export function parseKeptTimeline(text: string | null): KeptTimeline {
  if (text === null) return { clips: [], sound: NO_SOUND_CHANGE };
  try {
    const parsed = JSON.parse(text) as { clips?: unknown; sound?: unknown } | null;
    const clips = Array.isArray(parsed?.clips) ? parsed.clips.map(readClip).filter((c): c is TimelineClip => c !== null) : [];
    return { clips, sound: readSound(parsed?.sound) };
  } catch (error) {
    logOnce('video: a kept timeline that does not parse opens empty', error);
    return { clips: [], sound: NO_SOUND_CHANGE };
  }
}

/** The timeline kept for the project at `project`, or an empty one. */
export function readKeptTimeline(project: string): KeptTimeline {
  return parseKeptTimeline(readStorage('local', keptTimelineKey(project)));
}

/** The storage key of the project's kept timeline: another window's change to it comes as a `storage` event of this key. */
export const keptTimelineKey = (project: string): string => PREFIX + project;

/**
 * Keeps the project's timeline (an empty one is removed); false when the storage would not take it.
 * A timeline as it is kept already is not written again, so a window that took another window's
 * timeline does not hand it back to that window as a change.
 */
export function keepTimeline(project: string, timeline: KeptTimeline): boolean {
  const empty = timeline.clips.length === 0 && !timeline.sound.muted && timeline.sound.music === null;
  const text = empty ? null : JSON.stringify(timeline);
  if (readStorage('local', keptTimelineKey(project)) === text) return true;
  return writeStorage('local', keptTimelineKey(project), text);
}

// The export this window started and follows, kept in the window's own session storage: a reload
// (or a visit to another project) would otherwise lose the job, which runs on at the server, and
// with it its progress and its Cancel.
const EXPORT_PREFIX = 'quorvane.video.export:';

/** The id of the export running for the project at `project` that this window follows, if any. */
export function keptExport(project: string): string | null {
  const id = readStorage('session', EXPORT_PREFIX + project);
  return id && /^[0-9a-f]{16}$/.test(id) ? id : null;
}

/** Keeps (or, with null, lets go of) the export this window follows for the project. */
export function keepExport(project: string, id: string | null): void {
  writeStorage('session', EXPORT_PREFIX + project, id);
}
