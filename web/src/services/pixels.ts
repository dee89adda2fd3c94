// The pixel-filter client: holds a crop once per dialog, filters on every
// change, and refuses answers of the wrong size before they reach a canvas.
import { pixelsFilter, pixelsHeal, pixelsHold, pixelsRelease, type PixelArea } from '../platform/commands';
import { checkHealAnswer, checkHealSizes, checkRgbaSize, clampFilterParams, pixelFilter, nextProxyEdge, PROXY_EDGE_MAX, readFilterAnswer, type PixelFrame } from './pixelFilters';

export class FilterSession {
  private handle: number | null = null;
  private edge = PROXY_EDGE_MAX;

  private constructor(
    readonly width: number,
    readonly height: number,
  ) {}

  static async open(rgba: Uint8Array, width: number, height: number): Promise<FilterSession> {
    const wrong = checkRgbaSize(width, height, rgba.length);
    if (wrong) throw new Error(wrong);
    const session = new FilterSession(width, height);
    session.handle = (await pixelsHold(rgba, width, height)).handle;
    return session;
  }

  /** A preview at the adaptive proxy edge. */
  async preview(filter: string, params: Record<string, unknown>, area?: PixelArea): Promise<PixelFrame> {
    const started = performance.now();
    const frame = await this.run(filter, params, area, this.edge);
    this.edge = nextProxyEdge(this.edge, performance.now() - started);
    return frame;
  }

  full(filter: string, params: Record<string, unknown>, area?: PixelArea): Promise<PixelFrame> {
    return this.run(filter, params, area, null);
  }

  private async run(filter: string, params: Record<string, unknown>, area: PixelArea | undefined, edge: number | null): Promise<PixelFrame> {
    if (this.handle === null) throw new Error('the filter dialog is closed');
    pixelFilter(filter);
    const bytes = await pixelsFilter(this.handle, filter, clampFilterParams(filter, params), area ?? { x: 0, y: 0, w: this.width, h: this.height }, edge);
    return readFilterAnswer(bytes);
  }

  close(): void {
    if (this.handle !== null) pixelsRelease(this.handle);
    this.handle = null;
  }
}

/** Hold, filter, release, releasing even when the filter fails. */
export async function filterOnce(rgba: Uint8Array, width: number, height: number, filter: string, params: Record<string, unknown>): Promise<PixelFrame> {
  const session = await FilterSession.open(rgba, width, height);
  try {
    return await session.full(filter, params);
  } finally {
    session.close();
  }
}

export async function heal(dest: Uint8Array, source: Uint8Array, mask: Uint8Array, width: number, height: number): Promise<Uint8Array> {
  const wrong = checkHealSizes(width, height, dest.length, source.length, mask.length);
  if (wrong) throw new Error(wrong);
  const body = new Uint8Array(dest.length + source.length + mask.length);
  body.set(dest, 0);
  body.set(source, dest.length);
  body.set(mask, dest.length + source.length);
  const healed = await pixelsHeal(body, width, height);
  const bad = checkHealAnswer(width, height, healed.length);
  if (bad) throw new Error(bad);
  return healed;
}
