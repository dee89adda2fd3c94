// Painting in place. A layer painted stroke after stroke keeps one canvas,
// and each stroke keeps the pixels of the tiles it touched as they were
// before it and as it left them. Every state the strokes made is still a
// picture of its own: the canvas shows one of them, and any other is the
// canvas with the tiles between the two put back. So a dab costs the pixels
// it touches, never a copy of the whole layer; undo and redo put tiles back.
import { context2d, copyCanvas, makeCanvas } from '../../../ui/raster';
import { logFailure } from '../../../base/logOnce';

/** The side of the squares a stroke keeps the pixels of. */
export const TILE = 64;

export interface Patch {
  x: number;
  y: number;
  w: number;
  h: number;
  before: ImageData;
  after: ImageData;
}

/** One state of a painted layer: its parent's pixels with this state's patches. */
export interface Version {
  chain: Chain;
  parent: Version | null;
  patches: Patch[];
  depth: number;
}

/** Where the encoder's copy of a chain starts: the pixels the first stroke began on. */
export type ChainStart = { bitmap: Promise<ImageBitmap> } | { fill: string | null };

let chains = 0;

export class Chain {
  readonly id = ++chains;
  readonly root: Version;
  /** The state the canvas shows. */
  at: Version;
  /** Counts the times the canvas changed other than by a stroke drawn on the stage (undo, redo). */
  changes = 0;
  /** The stroke painting on the canvas now: until it ends the canvas holds more than `at`. */
  open: Stroke | null = null;

  constructor(
    readonly canvas: HTMLCanvasElement,
    readonly start: ChainStart,
  ) {
    this.root = { chain: this, parent: null, patches: [], depth: 0 };
    this.at = this.root;
  }
}

/** The versions to leave (their `before` put back, nearest first) and to enter (their `after`, farthest first) from `a` to `b`. */
export function pathBetween(a: Version, b: Version): { up: Version[]; down: Version[] } {
  const up: Version[] = [];
  const down: Version[] = [];
  let x: Version | null = a;
  let y: Version | null = b;
  while (x && y && x !== y) {
    if (x.depth >= y.depth) {
      up.push(x);
      x = x.parent;
    } else {
      down.push(y);
      y = y.parent;
    }
  }
  return { up, down: down.reverse() };
}

function apply(ctx: CanvasRenderingContext2D, path: { up: Version[]; down: Version[] }): void {
  for (const v of path.up) for (const p of v.patches) ctx.putImageData(p.before, p.x, p.y);
  for (const v of path.down) for (const p of v.patches) ctx.putImageData(p.after, p.x, p.y);
}

/** Puts the chain's canvas into state `v` (never while a stroke paints on it). */
export function moveTo(v: Version): void {
  const chain = v.chain;
  if (chain.at === v || chain.open) return;
  apply(context2d(chain.canvas), pathBetween(chain.at, v));
  chain.at = v;
  chain.changes++;
}

/** A canvas of its own holding state `v`, the chain's canvas left as it is. */
export function materialize(v: Version): HTMLCanvasElement {
  const copy = copyCanvas(v.chain.canvas, v.chain.canvas.width, v.chain.canvas.height);
  const ctx = context2d(copy);
  // a stroke under way has painted past `at`: what it covered goes back first
  v.chain.open?.putBack(ctx);
  apply(ctx, pathBetween(v.chain.at, v));
  return copy;
}

/** A new chain on a copy of `source` (or a blank canvas, filled when asked). */
export function newChain(source: HTMLCanvasElement | null, width: number, height: number, fill: string | null): Chain {
  if (source) {
    const canvas = copyCanvas(source, width, height);
    // the encoder's copy starts from the same pixels; a source drawn at another size is taken as copied
    const same = source.width === canvas.width && source.height === canvas.height;
    const bitmap = createImageBitmap(same ? source : canvas);
    // the encoder hears of a failure where it takes the bitmap, and then draws on the page
    bitmap.catch(logFailure('picture editor: a painted layer could not be handed to the encoder'));
    return new Chain(canvas, { bitmap });
  }
  const canvas = makeCanvas(width, height);
  if (fill) {
    const ctx = context2d(canvas);
    ctx.fillStyle = fill;
    ctx.fillRect(0, 0, canvas.width, canvas.height);
  }
  return new Chain(canvas, { fill });
}

/** One stroke on a chain's canvas: call `touch` before painting into a rectangle, `finish` at the end. */
export class Stroke {
  private readonly kept = new Map<number, { x: number; y: number; w: number; h: number; before: ImageData }>();

  constructor(readonly chain: Chain) {
    chain.open = this;
  }

  /** Puts what the stroke covered back as it was, on a copy of the canvas. */
  putBack(ctx: CanvasRenderingContext2D): void {
    for (const t of this.kept.values()) ctx.putImageData(t.before, t.x, t.y);
  }

  get canvas(): HTMLCanvasElement {
    return this.chain.canvas;
  }

  /** Keeps what lies in the rectangle (canvas pixels) before it is painted. */
  touch(x0: number, y0: number, x1: number, y1: number): void {
    const { width, height } = this.chain.canvas;
    const columns = Math.ceil(width / TILE);
    const tx0 = Math.max(0, Math.floor(x0 / TILE));
    const ty0 = Math.max(0, Math.floor(y0 / TILE));
    const tx1 = Math.min(columns - 1, Math.floor(x1 / TILE));
    const ty1 = Math.min(Math.ceil(height / TILE) - 1, Math.floor(y1 / TILE));
    if (tx1 < tx0 || ty1 < ty0) return;
    const ctx = context2d(this.chain.canvas);
    for (let ty = ty0; ty <= ty1; ty++)
      for (let tx = tx0; tx <= tx1; tx++) {
        const key = ty * columns + tx;
        if (this.kept.has(key)) continue;
        const x = tx * TILE;
        const y = ty * TILE;
        const w = Math.min(TILE, width - x);
        const h = Math.min(TILE, height - y);
        this.kept.set(key, { x, y, w, h, before: ctx.getImageData(x, y, w, h) });
      }
  }

  /** The state the stroke made; the canvas shows it. */
  finish(): Version {
    const ctx = context2d(this.chain.canvas);
    const patches = [...this.kept.values()].map((t) => ({ ...t, after: ctx.getImageData(t.x, t.y, t.w, t.h) }));
    const parent = this.chain.at;
    const v: Version = { chain: this.chain, parent, patches, depth: parent.depth + 1 };
    this.chain.at = v;
    if (this.chain.open === this) this.chain.open = null;
    return v;
  }
}
