// Pixels the user just made are the layer's pixels at once: a stroke's canvas
// gets a name of the page's own ("live:…") in the same moment, so the next
// stroke paints on it, undo and redo find it, and the history holds the steps
// in the order they were made. The PNG encoding and hashing follow behind, one
// after another in that order; when a canvas has its real name (the SHA-256 of
// its bytes) every document that names it is told. A canvas no open document
// names any more (its step undone and replaced, dropped from the history, its
// tab closed) is let go without being encoded.
//
// A stroke's pixels are a state of a painted layer (paintChain): named like
// any other, drawn from the layer's one canvas while it shows that state,
// and encoded from the encoder's own copy of the layer, which takes only the
// tiles the strokes changed.
import { assetCanvas, dropAssets, keepBytes, keepEncoded } from '../../../ui/raster';
import { failureText } from '../../../ui/load';
import { dropPainted, encodePainted, encodePicture } from './pictureBytes';
import { materialize, moveTo, newChain, Stroke, type Chain, type Version } from './paintChain';

const LIVE = 'live:';

type Job = { name: string; canvas: HTMLCanvasElement; version?: undefined } | { name: string; version: Version; canvas?: undefined };

const waiting: Job[] = [];
/** Canvases by their live name until they are named by hash. */
const live = new Map<string, HTMLCanvasElement>();
/** Painted states by their live name, and by their hash once encoded. */
const painted = new Map<string, Version>();
/** States drawn apart from their chain's canvas (another layer shows the canvas). */
const apart = new WeakMap<Version, HTMLCanvasElement>();
/** The canvases strokes paint on in place, with their chains. */
const paintCanvases = new WeakMap<HTMLCanvasElement, Chain>();
/** Live names already encoded, with their hash: a copy of a document made earlier may still hold one. */
const named = new Map<string, string>();
/** Live names a write in progress holds, by how many writes hold each. */
const pinned = new Map<string, number>();
let counter = 0;
let running = false;
let failure: { job: Job; error: string } | null = null;
const settledWaiters: (() => void)[] = [];

export interface LivePixelsHooks {
  /** Every name the open documents hold (their layers, masks, thumbnails and histories). */
  names(): Set<string>;
  /** `name` is now `hash` everywhere. */
  renamed(name: string, hash: string): void;
  /** Encoding stopped on a failure, or went on again (null). */
  failed(error: string | null): void;
  /** The names the layers of the open documents show now (pixels and masks), one entry per layer that shows it. */
  shown(): string[];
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

/** The painted state a name stands for, if it is one. */
function paintedState(name: string): Version | undefined {
  return painted.get(name) ?? painted.get(named.get(name) ?? '');
}

/** How many layers of the open documents show state `v`. */
function showing(v: Version): number {
  return (hooks?.shown() ?? []).filter((n) => paintedState(n) === v).length;
}

function stateCanvas(v: Version): HTMLCanvasElement {
  const chain = v.chain;
  if (chain.at === v) return chain.canvas;
  // nothing shows the state the canvas holds (a step undone or redone): the canvas goes to this one
  if (showing(chain.at) === 0 && !chain.open) {
    moveTo(v);
    return chain.canvas;
  }
  let copy = apart.get(v);
  if (!copy) {
    copy = materialize(v);
    apart.set(v, copy);
  }
  return copy;
}

/** The canvas of a picture the page holds, by either of its names. */
export function pictureOf(name: string | null | undefined): HTMLCanvasElement | null {
  if (!name) return null;
  const canvas = live.get(name) ?? assetCanvas(named.get(name) ?? name);
  if (canvas) return canvas;
  const v = paintedState(name);
  return v ? stateCanvas(v) : null;
}

/** Whether strokes paint on this canvas in place (it changes while it is drawn). */
export function isPaintCanvas(canvas: HTMLCanvasElement): boolean {
  return paintCanvases.has(canvas);
}

/** Counts the changes of a canvas strokes paint on made other than by a stroke (undo, redo); 0 for any other canvas. */
export function canvasChanges(canvas: HTMLCanvasElement): number {
  return paintCanvases.get(canvas)?.changes ?? 0;
}

/** Whether a live name has still to be encoded (or its encoding failed). */
export function stillLive(name: string): boolean {
  return live.has(name) || (painted.has(name) && !named.has(name));
}

/**
 * A stroke on what a layer shows under `name`: on the canvas of that state
 * in place when no other layer shows it, else on a new copy of it (a blank
 * canvas, filled with `fill` when given, for a layer with nothing yet).
 */
export function beginStroke(name: string | null | undefined, width: number, height: number, fill: string | null): Stroke {
  const v = name ? paintedState(name) : undefined;
  if (v && v.chain.canvas.width === Math.round(width) && v.chain.canvas.height === Math.round(height)) {
    // this layer shows v; the canvas may move to it when nobody else shows what it holds
    const others = showing(v.chain.at) - (v.chain.at === v ? 1 : 0);
    if (others === 0) {
      moveTo(v);
      return new Stroke(v.chain);
    }
  }
  dropUnused();
  const chain = newChain(pictureOf(name), width, height, fill);
  paintCanvases.set(chain.canvas, chain);
  return new Stroke(chain);
}

/**
 * Makes ready, while the page is idle, the canvas the next stroke on what a
 * layer shows under `name` would begin with a copy of: that stroke then
 * starts at once. A layer already painted in place needs nothing.
 */
export function prepareStroke(name: string | null | undefined, width: number, height: number, fill: string | null): void {
  if (!name || paintedState(name)) return;
  const source = pictureOf(name);
  if (!source) return;
  // one layer made ready at a time: one that was never painted is let go
  if (prepared && prepared.chain.at === prepared.chain.root && !prepared.chain.open) forget(prepared.chain);
  dropUnused();
  const chain = newChain(source, width, height, fill);
  paintCanvases.set(chain.canvas, chain);
  // the name stands for the chain's first state, which holds the same pixels
  painted.set(name, chain.root);
  prepared = { chain };
}
let prepared: { chain: Chain } | null = null;

function forget(chain: Chain): void {
  for (const [n, v] of painted) if (v.chain === chain) painted.delete(n);
  paintCanvases.delete(chain.canvas);
  dropPainted(chain);
}

/** Names the state a stroke made; its encoding follows behind. */
export function keepStroke(stroke: Stroke): string {
  const version = stroke.finish();
  const name = `${LIVE}${++counter}`;
  painted.set(name, version);
  waiting.push({ name, version });
  void run();
  return name;
}

/** Chains whose states no open document names any more are let go. */
function dropUnused(held: Set<string> | undefined = hooks?.names()): void {
  if (!held) return;
  const byChain = new Map<Chain, string[]>();
  for (const [name, v] of painted) byChain.set(v.chain, [...(byChain.get(v.chain) ?? []), name]);
  for (const [chain, names] of byChain) {
    if (chain.open || names.some((n) => pinned.has(n) || held.has(n) || waiting.some((j) => j.name === n))) continue;
    forget(chain);
    if (prepared?.chain === chain) prepared = null;
  }
}

let releaseTimer: ReturnType<typeof setTimeout> | null = null;

/**
 * Lets go, shortly, of every picture no open document names and no write
 * holds any more: a closed tab's pictures, those of steps its history let go,
 * the painted states behind them and the decoded copies and bytes of each.
 */
export function releaseSoon(): void {
  releaseTimer ??= setTimeout(() => {
    releaseTimer = null;
    releaseUnused();
  }, 1000);
}

function releaseUnused(): void {
  if (!hooks) return;
  const held = hooks.names();
  for (const n of pinned.keys()) held.add(n);
  for (const job of waiting) held.add(job.name);
  if (failure) held.add(failure.job.name);
  // a document copied before a live name was encoded may still hold that name
  for (const n of [...held]) {
    const hash = named.get(n);
    if (hash) held.add(hash);
  }
  dropUnused(held);
  dropAssets((hash) => held.has(hash));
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
    // a tab closed while the write held its pictures lets them go now
    releaseSoon();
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
      if (hooks && !pinned.has(job.name) && !hooks.names().has(job.name)) {
        live.delete(job.name);
        continue;
      }
      try {
        if (job.version) {
          const { hash, blob } = await encodePainted(job.version, () => materialize(job.version));
          // the hash names this state from now on, unless the page holds those pixels already
          if (!assetCanvas(hash) && !painted.has(hash)) painted.set(hash, job.version);
          keepBytes(hash, blob);
          named.set(job.name, hash);
        } else {
          const { hash, blob } = await encodePicture(job.canvas);
          keepEncoded(hash, job.canvas, blob);
          named.set(job.name, hash);
          live.delete(job.name);
        }
        hooks?.renamed(job.name, named.get(job.name)!);
      } catch (e) {
        failure = { job, error: failureText(e) };
        hooks?.failed(pixelsFailure());
      }
    }
  } finally {
    running = false;
    settledWaiters.splice(0).forEach((f) => f());
    // what the queue held for a tab closed meanwhile goes now
    releaseSoon();
  }
}
