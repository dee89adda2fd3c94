// Line diffs of the edits an agent makes, for the tool calls of a
// conversation: an Edit as its old lines against its new ones, a written file
// as all of its lines added.

export type DiffLine = { op: ' ' | '-' | '+'; text: string };

/** Past this many cells the table of common lines is not built: the old lines go out and the new ones come in. */
const MAX_CELLS = 4_000_000;

const splitLines = (text: string): string[] => (text === '' ? [] : text.replace(/\n$/, '').split('\n'));

/** The lines of `before` and `after` with what stayed, what went and what came, in order. */
export function lineDiff(before: string, after: string): DiffLine[] {
  const a = splitLines(before);
  const b = splitLines(after);
  // Common head and tail need no table.
  let head = 0;
  while (head < a.length && head < b.length && a[head] === b[head]) head++;
  let tail = 0;
  while (tail < a.length - head && tail < b.length - head && a[a.length - 1 - tail] === b[b.length - 1 - tail]) tail++;
  const midA = a.slice(head, a.length - tail);
  const midB = b.slice(head, b.length - tail);
  const out: DiffLine[] = a.slice(0, head).map((text) => ({ op: ' ', text }));
  if (midA.length * midB.length > MAX_CELLS) {
    out.push(...midA.map((text) => ({ op: '-' as const, text })), ...midB.map((text) => ({ op: '+' as const, text })));
  } else {
    out.push(...middle(midA, midB));
  }
  out.push(...a.slice(a.length - tail).map((text) => ({ op: ' ' as const, text })));
  return out;
}

/** The longest common subsequence of the lines, walked into a diff (removals before additions). */
function middle(a: string[], b: string[]): DiffLine[] {
  const n = a.length;
  const m = b.length;
  const width = m + 1;
  const table = new Uint32Array((n + 1) * width);
  for (let i = n - 1; i >= 0; i--) {
    for (let j = m - 1; j >= 0; j--) {
      table[i * width + j] = a[i] === b[j] ? table[(i + 1) * width + j + 1] + 1 : Math.max(table[(i + 1) * width + j], table[i * width + j + 1]);
    }
  }
  const out: DiffLine[] = [];
  let i = 0;
  let j = 0;
  while (i < n && j < m) {
    if (a[i] === b[j]) {
      out.push({ op: ' ', text: a[i] });
      i++;
      j++;
    } else if (table[(i + 1) * width + j] >= table[i * width + j + 1]) {
      out.push({ op: '-', text: a[i++] });
    } else {
      out.push({ op: '+', text: b[j++] });
    }
  }
  while (i < n) out.push({ op: '-', text: a[i++] });
  while (j < m) out.push({ op: '+', text: b[j++] });
  return out;
}

export interface FileEdit {
  path: string;
  lines: DiffLine[];
  added: number;
  removed: number;
}

const text = (v: unknown): string | null => (typeof v === 'string' ? v : null);

function edit(path: string, lines: DiffLine[]): FileEdit {
  return { path, lines, added: lines.filter((l) => l.op === '+').length, removed: lines.filter((l) => l.op === '-').length };
}

/**
 * The edit a tool call makes, read from its input: Claude Code's Edit,
 * MultiEdit and Write, and the same shapes from other agents (`path`,
 * `oldText`/`newText`). Null for any other call.
 */
export function fileEdit(input: unknown): FileEdit | null {
  if (!input || typeof input !== 'object' || Array.isArray(input)) return null;
  const o = input as Record<string, unknown>;
  const path = text(o.file_path) ?? text(o.path) ?? text(o.notebook_path);
  if (path === null) return null;
  const oldText = text(o.old_string) ?? text(o.oldText);
  const newText = text(o.new_string) ?? text(o.newText);
  if (oldText !== null && newText !== null) return edit(path, lineDiff(oldText, newText));
  if (Array.isArray(o.edits)) {
    const lines: DiffLine[] = [];
    for (const e of o.edits) {
      const piece = e && typeof e === 'object' ? (e as Record<string, unknown>) : {};
      const before = text(piece.old_string) ?? text(piece.oldText);
      const after = text(piece.new_string) ?? text(piece.newText);
      if (before === null || after === null) return null;
      if (lines.length) lines.push({ op: ' ', text: '⋯' });
      lines.push(...lineDiff(before, after));
    }
    return lines.length ? edit(path, lines) : null;
  }
  const content = text(o.content);
  if (content !== null) return edit(path, lineDiff('', content));
  return null;
}
