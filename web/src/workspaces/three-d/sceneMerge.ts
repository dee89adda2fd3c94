// Two windows on one project may change one scene. When the project's copy
// moved on since this window read it, this window's changes are laid over
// the project's copy: what it changed (against the copy it started from)
// wins, and everything else is the other window's.
import { sameJson } from '../../base/json';

/** The parts of a scene that a merge reads: objects are told apart by name. */
export interface MergedScene {
  title: string | null;
  kept: boolean;
  thumb: string | null;
  doc: { objects: { name: string }[] } & Record<string, unknown>;
}

function pick<T>(base: T, mine: T, theirs: T): T {
  return sameJson(mine, base) ? theirs : mine;
}

function mergeObjects<O extends { name: string }>(base: O[], mine: O[], theirs: O[]): O[] {
  const byName = (list: O[]) => new Map(list.map((o) => [o.name, o]));
  const was = byName(base);
  const now = byName(mine);
  const out: O[] = [];
  for (const o of theirs) {
    const before = was.get(o.name);
    const after = now.get(o.name);
    // taken out here: gone, unless the other window changed it meanwhile
    if (before && !after) {
      if (!sameJson(o, before)) out.push(o);
      continue;
    }
    out.push(before && after && !sameJson(after, before) ? after : o);
  }
  const there = byName(out);
  for (const o of mine) if (!was.has(o.name) && !there.has(o.name)) out.push(o);
  return out;
}

/** This window's scene (`mine`, made from `base`) laid over the project's newer copy (`theirs`). */
export function mergeScene<S extends MergedScene>(base: S, mine: S, theirs: S): S {
  const doc: Record<string, unknown> = {};
  for (const key of new Set([...Object.keys(theirs.doc), ...Object.keys(mine.doc)]))
    if (key !== 'objects') {
      const value = pick(base.doc[key], mine.doc[key], theirs.doc[key]);
      if (value !== undefined) doc[key] = value;
    }
  return {
    ...theirs,
    title: pick(base.title, mine.title, theirs.title),
    kept: pick(base.kept, mine.kept, theirs.kept),
    thumb: pick(base.thumb, mine.thumb, theirs.thumb),
    doc: { ...doc, objects: mergeObjects(base.doc.objects, mine.doc.objects, theirs.doc.objects) },
  };
}
