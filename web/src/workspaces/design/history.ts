// The undo history: whole documents, which cost little because a change
// shares every part it did not touch with the document before it.
import type { DesignDoc } from './model';

export interface Step {
  label: string;
  doc: DesignDoc;
}

export interface History {
  past: Step[];
  future: Step[];
}

export const HISTORY_LIMIT = 200;

export const emptyHistory = (): History => ({ past: [], future: [] });

/** `before` kept as the step `label` undoes; anything undone before is gone. */
export function record(history: History, label: string, before: DesignDoc): History {
  return { past: [...history.past, { label, doc: before }].slice(-HISTORY_LIMIT), future: [] };
}

/** The document after the last step's change is taken back, or null when there is none. */
export function stepBack(history: History, now: DesignDoc): { history: History; doc: DesignDoc; label: string } | null {
  const last = history.past.at(-1);
  if (!last) return null;
  return { doc: last.doc, label: last.label, history: { past: history.past.slice(0, -1), future: [{ label: last.label, doc: now }, ...history.future] } };
}

export function stepForward(history: History, now: DesignDoc): { history: History; doc: DesignDoc; label: string } | null {
  const next = history.future[0];
  if (!next) return null;
  return { doc: next.doc, label: next.label, history: { past: [...history.past, { label: next.label, doc: now }], future: history.future.slice(1) } };
}
