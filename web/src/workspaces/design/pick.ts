// Which layer a click picks: groups are entered one level at a time.
import { findLayer } from './geometry';
import type { DesignDoc } from './model';

export /** What a click on a layer selects: the top of its frame, unless the selection is already inside that group. */
function clickTarget(doc: DesignDoc, id: string, selection: string[], deep: boolean): string {
  const chain: string[] = [];
  let found = findLayer(doc, id);
  while (found) {
    chain.unshift(found.layer.id);
    found = found.parent ? findLayer(doc, found.parent.id) : null;
  }
  if (deep) return chain.at(-1) ?? id;
  // the first level whose siblings hold the selection, else the top
  for (let i = chain.length - 1; i > 0; i--) {
    const parent = findLayer(doc, chain[i - 1]!)?.layer;
    if (parent?.children?.some((c) => selection.includes(c.id))) return chain[i]!;
  }
  return chain[0] ?? id;
}
