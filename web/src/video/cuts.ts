// The video editor's timeline: clips of the bin played one after another,
// each cut to an in and an out point in seconds of its source, and the export
// body the server renders from it (one picture track; a clip keeps its sound).

export interface ClipProbe {
  duration: number | null;
  video: { width: number; height: number; fps: number | null } | null;
  audio: unknown | null;
}

export interface TimelineClip {
  id: string;
  path: string;
  /** Seconds into the source. */
  in: number;
  /** Seconds into the source; null while the source's length is not known. */
  out: number | null;
  /** The source's length in seconds, once probed. */
  duration: number | null;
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

export function clipLength(c: TimelineClip): number | null {
  return c.out === null ? null : Math.max(0, c.out - c.in);
}

/** The timeline's length in seconds; null while a clip's length is not known. */
export function timelineLength(clips: TimelineClip[]): number | null {
  let sum = 0;
  for (const c of clips) {
    const l = clipLength(c);
    if (l === null) return null;
    sum += l;
  }
  return round3(sum);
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

/** The body of POST /api/video/export: each source once, the clips in order on one picture track. */
export function exportBody(clips: TimelineClip[], settings: ExportSettings) {
  const sources: { id: string; path: string }[] = [];
  const sourceOf = new Map<string, string>();
  for (const c of clips) {
    if (sourceOf.has(c.path)) continue;
    const id = `s${sources.length + 1}`;
    sourceOf.set(c.path, id);
    sources.push({ id, path: c.path });
  }
  return {
    doc: {
      fps: settings.fps,
      sources,
      tracks: [
        {
          clips: clips.map((c) => ({
            id: c.id,
            source: sourceOf.get(c.path)!,
            in: c.in,
            length: Math.max(1, Math.round((clipLength(c) ?? 0) * settings.fps)),
          })),
        },
      ],
    },
    width: settings.width,
    height: settings.height,
    fit: 'fit' as const,
    out: settings.out,
  };
}
