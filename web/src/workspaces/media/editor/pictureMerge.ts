// Two windows on one project may change one picture. When the project's copy
// moved on since this window read it, the steps this window made since are
// made again on the project's copy, where that is sound: each changes only
// layers the other window left as they were. Otherwise there is no merge, and
// the user is asked.
import { docState, pushStep, type DocState, type History, type Layer, type PixelsStepData, type Step, type Tab } from './doc';

/** A value as JSON with its keys sorted and absent members left out, so that two copies of one record compare equal. */
function canon(value: unknown): string {
  return JSON.stringify(value, (_key, v: unknown) => {
    if (v === null || Array.isArray(v) || typeof v !== 'object') return v;
    const out: Record<string, unknown> = {};
    for (const k of Object.keys(v).sort()) if ((v as Record<string, unknown>)[k] != null) out[k] = (v as Record<string, unknown>)[k];
    return out;
  });
}

const same = (a: unknown, b: unknown) => canon(a) === canon(b);

/** What `mine` made of `base`, else what `theirs` made of it; undefined when both changed it differently. */
function pick<T>(base: T, mine: T, theirs: T): T | undefined {
  if (same(mine, base)) return theirs;
  return same(theirs, base) || same(mine, theirs) ? mine : undefined;
}

/**
 * The layer stack `mine` made of `base` laid over `theirs` (another copy made
 * of `base`): layers by id. None when both changed one layer, both changed the
 * order of the stack, or one side changed a layer the other took out.
 */
export function mergeLayers(base: Layer[], mine: Layer[], theirs: Layer[]): Layer[] | null {
  const ids = (layers: Layer[]) => layers.map((l) => l.id);
  const byId = (layers: Layer[]) => new Map(layers.map((l) => [l.id, l]));
  const was = byId(base);
  const now = byId(mine);
  const their = byId(theirs);
  let order: string[];
  if (same(ids(mine), ids(base))) order = ids(theirs);
  else if (same(ids(theirs), ids(base)) || same(ids(mine), ids(theirs))) order = ids(mine);
  else return null;
  for (const [id, before] of was) {
    const m = now.get(id);
    const t = their.get(id);
    if ((!m && t && !same(t, before)) || (!t && m && !same(m, before))) return null;
  }
  const out: Layer[] = [];
  for (const id of order) {
    const before = was.get(id);
    const m = now.get(id);
    const t = their.get(id);
    const layer = !before ? (m ?? t) : !m ? t : !t ? m : pick(before, m, t);
    if (!layer) return null;
    out.push(layer);
  }
  return out;
}

/** The steps `mine` made after `base`'s last one; none when it undid one of those (or let go of more than it kept). */
function stepsSince(base: History, mine: History): Step[] | null {
  const baseEnd = base.dropped + base.done.length;
  if (mine.dropped + mine.done.length < baseEnd || mine.dropped > baseEnd) return null;
  for (let k = Math.max(base.dropped, mine.dropped); k < baseEnd; k++) if (!same(base.done[k - base.dropped], mine.done[k - mine.dropped])) return null;
  return mine.done.slice(baseEnd - mine.dropped);
}

/** One of this window's steps made again on `state`, with the step as it is then; none when it is not sound there. */
function replay(step: Step, state: DocState): { state: DocState; step: Step } | null {
  if (step.kind === 'pixels') {
    const d = step.data as PixelsStepData;
    const layer = state.layers.find((l) => l.id === d.layer);
    // the other window painted that layer too, or took it out
    if (!layer || (layer[d.target] ?? null) !== d.before.asset) return null;
    return { state: { ...state, layers: state.layers.map((l) => (l.id === d.layer ? { ...l, [d.target]: d.after.asset } : l)) }, step };
  }
  const { before, after } = step.data as { before: DocState; after: DocState };
  const layers = mergeLayers(before.layers, after.layers, state.layers);
  const width = pick(before.width, after.width, state.width);
  const height = pick(before.height, after.height, state.height);
  if (!layers || width === undefined || height === undefined) return null;
  const next: DocState = { layers, width, height, active_layer_id: layers.some((l) => l.id === after.active_layer_id) ? after.active_layer_id : state.active_layer_id };
  return { state: next, step: { ...step, data: { before: state, after: next } } };
}

/**
 * This window's tab (`mine`, made from `base`) laid over the project's newer
 * copy (`theirs`): this window's steps since `base` follow the other
 * window's in the history. None when they cannot all be made again there.
 */
export function mergeTab(base: Tab, mine: Tab, theirs: Tab): Tab | null {
  const steps = stepsSince(base.history, mine.history);
  if (!steps) return null;
  let state = docState(theirs);
  let history: History = theirs.history;
  for (const step of steps) {
    const made = replay(step, state);
    if (!made) return null;
    state = made.state;
    history = pushStep(history, made.step);
  }
  // a change outside the history (none is made so) would be lost: no merge then
  const direct = mergeLayers(base.layers, mine.layers, theirs.layers);
  if (!direct || !same(direct, state.layers)) return null;
  const title = pick(base.title ?? null, mine.title ?? null, theirs.title ?? null);
  const kept = pick(base.kept, mine.kept, theirs.kept);
  if (title === undefined || kept === undefined) return null;
  return {
    ...theirs,
    title,
    kept,
    ...state,
    history,
    // how this window shows the picture stays its own
    view: mine.view,
    selection: mine.selection,
    active_layer_id: state.layers.some((l) => l.id === mine.active_layer_id) ? mine.active_layer_id : state.active_layer_id,
  };
}
