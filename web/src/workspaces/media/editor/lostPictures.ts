// Pictures a tab names that the project no longer holds (their files removed
// outside the editor): a write naming them is refused every time. One this
// window still shows is stored again from its pixels; one it never had cannot
// be brought back and gets an empty stand-in of its layer's size (a mask one
// that shows the whole layer), so the tab saves again as it is shown.
import { context2d, copyCanvas, makeCanvas } from '../../../ui/raster';
import type { Layer, PixelsStepData, Tab } from './doc';
import { keepPixels, pictureOf } from './livePixels';
import { editorStore, renameInTabs } from './store';

interface Use {
  width: number;
  height: number;
  mask: boolean;
  /** The layer that shows it now; none when only a step of the history names it. */
  layer: string | null;
}

function useIn(tab: Tab, hash: string): Use | null {
  const of = (l: Pick<Layer, 'width' | 'height' | 'pixels' | 'mask'>, name: string | null): Use | null =>
    l.pixels === hash || l.mask === hash ? { width: l.width, height: l.height, mask: l.mask === hash, layer: name } : null;
  for (const l of tab.layers) {
    const use = of(l, l.name);
    if (use) return use;
  }
  for (const step of [...tab.history.done, ...tab.history.undone]) {
    if (step.kind === 'pixels') {
      const d = step.data as PixelsStepData;
      if (d?.before?.asset !== hash && d?.after?.asset !== hash) continue;
      const l = tab.layers.find((x) => x.id === d.layer);
      return { width: l?.width ?? tab.width, height: l?.height ?? tab.height, mask: d.target === 'mask', layer: null };
    }
    const d = step.data as { before?: { layers?: Layer[] }; after?: { layers?: Layer[] } } | null;
    for (const l of [...(d?.before?.layers ?? []), ...(d?.after?.layers ?? [])]) {
      const use = of(l, null);
      if (use) return use;
    }
  }
  return null;
}

function blank({ width, height, mask }: Use): HTMLCanvasElement {
  const canvas = makeCanvas(Math.max(1, width), Math.max(1, height));
  if (mask) {
    const ctx = context2d(canvas);
    ctx.fillStyle = '#ffffff';
    ctx.fillRect(0, 0, canvas.width, canvas.height);
  }
  return canvas;
}

/**
 * Names each lost picture anew in every open tab: whether any tab changed, and
 * the sentence for what could not be kept (null when all was).
 */
export function standInForLost(lost: string[]): { renamed: boolean; said: string | null } {
  let said: string | null = null;
  let renamed = false;
  for (const hash of lost) {
    const shown = pictureOf(hash);
    if (shown) {
      renamed = renameInTabs(hash, keepPixels(copyCanvas(shown, shown.width, shown.height))) || renamed;
      continue;
    }
    const found = editorStore
      .getState()
      .tabs.map((t) => ({ tab: t.doc, use: useIn(t.doc, hash) }))
      .find((f) => f.use);
    if (!found?.use) continue;
    renamed = renameInTabs(hash, keepPixels(blank(found.use))) || renamed;
    const what = !found.use.layer ? 'a step of its history shows it empty' : found.use.mask ? `the mask of ${found.use.layer} is cleared` : `${found.use.layer} shows empty`;
    said ??= `A picture of ${found.tab.title || 'this tab'} is missing from the project: ${what}.`;
  }
  return { renamed, said };
}
