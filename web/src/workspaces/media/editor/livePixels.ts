// Pixels the user just made are the layer's pixels at once: a stroke's canvas
// gets a name of the page's own ("live:…") in the same moment, so the next
// stroke paints on it, undo and redo find it, and the history holds the steps
// in the order they were made. The PNG encoding and hashing follow behind, one
// after another in that order; when a canvas has its real name (the SHA-256 of
// its bytes) every document that names it is told. A canvas no open document
// names any more (its step undone and replaced, dropped from the history, its
// tab closed) is let go without being encoded.
import { assetCanvas, keepEncoded } from '../../../ui/raster';
import { failureText } from '../../../ui/load';
import { encodePicture } from './pictureBytes';

const LIVE = 'live:';

interface Job {
  name: string;
  canvas: HTMLCanvasElement;
}

const waiting: Job[] = [];
/** Canvases by their live name until they are named by hash. */
const live = new Map<string, HTMLCanvasElement>();
/** Live names already encoded, with their hash: a copy of a document made earlier may still hold one. */
const named = new Map<string, string>();
/** Live names a write in progress holds, by how many writes hold each. */
const pinned = new Map<string, number>();
let counter = 0;
let running = false;
let failure: { job: Job; error: string } | null = null;
const settledWaiters: (() => void)[] = [];

export interface LivePixelsHooks {
  /** Whether any open document still names `name`. */
  inUse(name: string): boolean;
  /** `name` is now `hash` everywhere. */
  renamed(name: string, hash: string): void;
  /** Encoding stopped on a failure, or went on again (null). */
  failed(error: string | null): void;
}

let hooks: LivePixelsHooks | null = null;

export function setLivePixelsHooks(h: LivePixelsHooks): void {
  hooks = h;
}

export const isLive = (name: string | null | undefined): boolean => !!name && name.startsWith(LIVE);

/** The name a live name has become, or the name itself. */
export function currentName(name: string): string {
  return named.get(name) ?? name;
}

/** The canvas of a picture the page holds, by either of its names. */
export function pictureOf(name: string | null | undefined): HTMLCanvasElement | null {
  if (!name) return null;
  return live.get(name) ?? assetCanvas(named.get(name) ?? name);
}

/** Whether a live name has still to be encoded (or its encoding failed). */
export function stillLive(name: string): boolean {
  return live.has(name);
}

/** Names the canvas now; it must not be drawn on afterwards. Encoding follows behind. */
export function keepPixels(canvas: HTMLCanvasElement): string {
  const name = `${LIVE}${++counter}`;
  live.set(name, canvas);
  waiting.push({ name, canvas });
  void run();
  return name;
}

/** Keeps `names` from being let go until the returned function is called: a write holds them though their tabs may close. */
export function pinPixels(names: string[]): () => void {
  for (const n of names) pinned.set(n, (pinned.get(n) ?? 0) + 1);
  return () => {
    for (const n of names) {
      const left = (pinned.get(n) ?? 1) - 1;
      if (left > 0) pinned.set(n, left);
      else pinned.delete(n);
    }
  };
}

/** Settles once every canvas named so far is encoded, let go, or stopped by a failure. */
export function pixelsSettled(): Promise<void> {
  if (!running && waiting.length === 0) return Promise.resolve();
  return new Promise((resolve) => settledWaiters.push(resolve));
}

/** Why the encoding stopped, while it is stopped. */
export function pixelsFailure(): string | null {
  return failure ? `a painted change could not be stored: ${failure.error}` : null;
}

/** Tries the failed encoding again, and those behind it. */
export function retryPixels(): void {
  if (!failure) return;
  waiting.unshift(failure.job);
  failure = null;
  hooks?.failed(null);
  void run();
}

async function run(): Promise<void> {
  if (running || failure) return;
  running = true;
  try {
    // the caller names the canvas in its documents in the same task it asks for the name
    await new Promise((resolve) => setTimeout(resolve, 0));
    while (waiting.length > 0 && !failure) {
      const job = waiting.shift()!;
      if (hooks && !pinned.has(job.name) && !hooks.inUse(job.name)) {
        live.delete(job.name);
        continue;
      }
      try {
        const { hash, blob } = await encodePicture(job.canvas);
        keepEncoded(hash, job.canvas, blob);
        named.set(job.name, hash);
        live.delete(job.name);
        hooks?.renamed(job.name, hash);
      } catch (e) {
        failure = { job, error: failureText(e) };
        hooks?.failed(pixelsFailure());
      }
    }
  } finally {
    running = false;
    settledWaiters.splice(0).forEach((f) => f());
  }
}
