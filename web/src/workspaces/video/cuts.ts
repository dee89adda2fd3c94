// The video editor's timeline: clips of the bin played one after another,
// each cut to an in and an out point in seconds of its source, and the export
// body the server renders from it (one picture track; a clip keeps its sound).
import type { ClipProbe } from '../../platform/api/video';
export type { ClipProbe };

export interface TimelineClip {
  id: string;
  path: string;
  /** Seconds into the source. */
  in: number;
  /** Seconds into the source; null while the source's length is not known. */
  out: number | null;
  /** The source's length in seconds, once probed. */
  duration: number | null;
  /** Playback speed, 0.25 to 16. */
  speed?: number;
  /** Seconds of fade from and to black. */
  fadeIn?: number;
  fadeOut?: number;
  /** Seconds of cross-fade from the clip before. */
  crossfade?: number;
  /** Sound level 0 to 1, and keys of it at times of the source. */
  volume?: number;
  keys?: { at: number; volume: number }[];
  /** Blur strength (0 none) and zoom as the shown width's fraction (1 none), centred. */
  blur?: number;
  zoom?: number;
}

/** The timeline's sound: the clips' own sound muted or not, and a music track. */
export interface TimelineSound {
  muted: boolean;
  music: { path: string; volume: number } | null;
}

export const NO_SOUND_CHANGE: TimelineSound = { muted: false, music: null };

const clampTo = (v: number | undefined, lo: number, hi: number, fallback: number) => (v === undefined || !Number.isFinite(v) ? fallback : Math.min(hi, Math.max(lo, v)));

/** A clip's playback speed as the server takes it: 0.25 to 16, in hundredths. */
export function clipSpeed(c: TimelineClip): number {
  return Math.round(clampTo(c.speed, 0.25, 16, 1) * 100) / 100;
}

/** Changes a clip's look and sound settings; values are kept in their ranges. */
export function setClip(clips: TimelineClip[], id: string, patch: Partial<Pick<TimelineClip, 'speed' | 'fadeIn' | 'fadeOut' | 'crossfade' | 'volume' | 'keys' | 'blur' | 'zoom'>>): TimelineClip[] {
  return clips.map((c) => (c.id === id ? { ...c, ...patch } : c));
}

/** The shortest cut the editor keeps: a tenth of a second. */
export const SHORTEST_CUT = 0.1;
export const DEFAULT_FPS = 30;

export function addClip(clips: TimelineClip[], path: string, id: string, duration: number | null = null): TimelineClip[] {
  return [...clips, { id, path, in: 0, out: duration, duration }];
}

export function removeClip(clips: TimelineClip[], id: string): TimelineClip[] {
  return clips.filter((c) => c.id !== id);
}

/** Moves a clip by `by` places (negative: earlier), stopping at either end. */
export function moveClip(clips: TimelineClip[], id: string, by: number): TimelineClip[] {
  const from = clips.findIndex((c) => c.id === id);
  if (from < 0) return clips;
  const to = Math.max(0, Math.min(clips.length - 1, from + by));
  if (to === from) return clips;
  const out = clips.slice();
  const [clip] = out.splice(from, 1);
  out.splice(to, 0, clip);
  return out;
}

function round3(x: number): number {
  return Math.round(x * 1000) / 1000;
}

/**
 * Sets a clip's in or out point. Points stay inside the source and at least
 * `SHORTEST_CUT` apart: an in point pushes against the out point, never past it.
 */
export function trimClip(clips: TimelineClip[], id: string, edge: 'in' | 'out', seconds: number): TimelineClip[] {
  if (!Number.isFinite(seconds)) return clips;
  return clips.map((c) => {
    if (c.id !== id) return c;
    const end = c.duration ?? Infinity;
    if (edge === 'in') {
      const limit = (c.out ?? end) - SHORTEST_CUT;
      return { ...c, in: round3(Math.max(0, Math.min(seconds, limit))) };
    }
    return { ...c, out: round3(Math.min(end, Math.max(seconds, c.in + SHORTEST_CUT))) };
  });
}

/** Gives the clips of a source their length once it is probed; an out point beyond it is brought back. */
export function setDuration(clips: TimelineClip[], path: string, duration: number): TimelineClip[] {
  return clips.map((c) => {
    if (c.path !== path) return c;
    const out = c.out === null ? duration : Math.min(c.out, duration);
    return { ...c, duration, out, in: Math.min(c.in, Math.max(0, out - SHORTEST_CUT)) };
  });
}

/** Seconds the clip lasts on the timeline: its cut played at its speed. */
export function clipLength(c: TimelineClip): number | null {
  return c.out === null ? null : Math.max(0, c.out - c.in) / clipSpeed(c);
}

/** Frames a clip lasts at the timeline's rate; never 0. */
export function clipFrames(c: TimelineClip, fps: number): number {
  return Math.max(1, Math.round((clipLength(c) ?? 0) * fps));
}

/** Frames of a clip's cross-fade from the one before (0: none). */
export function crossfadeFrames(clips: TimelineClip[], i: number, fps: number): number {
  return i === 0 ? 0 : Math.round(clampTo(clips[i].crossfade, 0, 60, 0) * fps);
}

/** The timeline's length in seconds; null while a clip's length is not known. */
export function timelineLength(clips: TimelineClip[], fps = DEFAULT_FPS): number | null {
  if (clips.some((c) => clipLength(c) === null)) return null;
  // a cross-fade reads on into the clip before; it does not shorten the film
  return round3(clips.reduce((n, c) => n + clipFrames(c, fps), 0) / fps);
}

/** An even size H.264 takes (16 to 8192), as near the source's as can be. */
export function exportSize(width: number, height: number): { width: number; height: number } {
  const even = (v: number) => Math.max(16, Math.min(8192, 2 * Math.round((Number.isFinite(v) ? v : 16) / 2)));
  return { width: even(width), height: even(height) };
}

/** The export's name in the project: one per second, so two exports never share it. */
export function exportName(now: Date): string {
  const p = (n: number) => String(n).padStart(2, '0');
  return `video/exports/Timeline ${now.getFullYear()}-${p(now.getMonth() + 1)}-${p(now.getDate())} ${p(now.getHours())}-${p(now.getMinutes())}-${p(now.getSeconds())}.mp4`;
}

export interface ExportSettings {
  fps: number;
  width: number;
  height: number;
  out: string;
}

/** Why the timeline cannot be exported yet, or null when it can. */
export function exportRefusal(clips: TimelineClip[]): string | null {
  if (clips.length === 0) return 'Add clips to the timeline to export it.';
  const unknown = clips.findIndex((c) => c.out === null);
  if (unknown >= 0) return `Clip ${unknown + 1} has no out point yet.`;
  return null;
}

/**
 * The body of POST /api/video/export: each source once; the picture track with
 * the cuts in order (the first cut's fade in and the last one's fade out from
 * and to black, cross-fades between), the sound track that carries each cut's
 * own sound settings by `link`, and the music track after it.
 */
export function exportBody(clips: TimelineClip[], settings: ExportSettings, sound: TimelineSound = NO_SOUND_CHANGE) {
  const sources: { id: string; path: string }[] = [];
  const sourceOf = new Map<string, string>();
  const source = (path: string) => {
    let id = sourceOf.get(path);
    if (!id) {
      id = `s${sources.length + 1}`;
      sourceOf.set(path, id);
      sources.push({ id, path });
    }
    return id;
  };
  const fps = settings.fps;
  const frames = (seconds: number | undefined) => Math.round(clampTo(seconds, 0, 3600, 0) * fps);
  const last = clips.length - 1;
  const picture = clips.map((c, i) => {
    const clip: Record<string, unknown> = { id: c.id, source: source(c.path), in: c.in, length: clipFrames(c, fps) };
    const enter = i === 0 ? frames(c.fadeIn) : crossfadeFrames(clips, i, fps);
    if (enter > 0) clip.enter = { frames: enter };
    if (i === last && frames(c.fadeOut) > 0) clip.exit = { frames: frames(c.fadeOut) };
    if (clipSpeed(c) !== 1) clip.speed = clipSpeed(c);
    const effects: Record<string, unknown>[] = [];
    if (c.zoom !== undefined && c.zoom < 1) {
      const w = clampTo(c.zoom, 0.1, 1, 1);
      effects.push({ kind: 'zoom', x: (1 - w) / 2, y: (1 - w) / 2, w, h: w, amount: 0 });
    }
    if (c.blur) effects.push({ kind: 'blur', x: 0, y: 0, w: 1, h: 1, amount: clampTo(c.blur, 0, 100, 0) / 100 });
    if (effects.length) clip.effects = effects;
    return clip;
  });
  const tracks: Record<string, unknown>[] = [{ clips: picture }];
  const ownSound = clips.some((c) => (c.volume !== undefined && c.volume !== 1) || c.keys?.length);
  // The music track is the second sound track: the first carries the cuts' own sound.
  if (sound.muted || ownSound || sound.music) {
    const linked = clips.map((c, i) => {
      const clip: Record<string, unknown> = { id: `${c.id}-sound`, link: c.id, source: source(c.path), in: c.in, length: picture[i].length };
      if (c.volume !== undefined && c.volume !== 1) clip.volume = clampTo(c.volume, 0, 1, 1);
      if (c.keys?.length) clip.keys = c.keys.map((k) => ({ at: k.at, volume: clampTo(k.volume, 0, 1, 1) }));
      return clip;
    });
    tracks.push({ kind: 'audio', muted: sound.muted, clips: linked });
  }
  if (sound.music) {
    const total = clips.reduce((n, c) => n + clipFrames(c, fps), 0);
    tracks.push({ kind: 'audio', muted: false, clips: [{ id: 'music', source: source(sound.music.path), in: 0, start: 0, length: Math.max(1, total), volume: clampTo(sound.music.volume, 0, 1, 1) }] });
  }
  return {
    doc: { fps, sources, tracks },
    width: settings.width,
    height: settings.height,
    fit: 'fit' as const,
    out: settings.out,
  };
}
