// A line diff for comparing a buffer with the disk: common lines kept,
// the rest marked as removed (only in `a`) or added (only in `b`).
export interface DiffLine {
  kind: 'same' | 'removed' | 'added';
  text: string;
  /** 1-based line in `a` (same, removed) or `b` (added) */
  line: number;
}

// Past this many cells of the table the middle is shown as replaced whole.
const MAX_CELLS = 4_000_000;

export function lineDiff(a: string, b: string): DiffLine[] {
  const x = a.split('\n');
  const y = b.split('\n');
  let start = 0;
  while (start < x.length && start < y.length && x[start] === y[start]) start++;
  let endX = x.length;
  let endY = y.length;
  while (endX > start && endY > start && x[endX - 1] === y[endY - 1]) {
    endX--;
    endY--;
  }
  const out: DiffLine[] = [];
  for (let i = 0; i < start; i++) out.push({ kind: 'same', text: x[i]!, line: i + 1 });
  const n = endX - start;
  const m = endY - start;
  if (n * m > MAX_CELLS) {
    for (let i = start; i < endX; i++) out.push({ kind: 'removed', text: x[i]!, line: i + 1 });
    for (let j = start; j < endY; j++) out.push({ kind: 'added', text: y[j]!, line: j + 1 });
  } else {
    // lengths of the longest common tail from (i, j)
    const table = new Uint32Array((n + 1) * (m + 1));
    const at = (i: number, j: number) => i * (m + 1) + j;
    for (let i = n - 1; i >= 0; i--)
      for (let j = m - 1; j >= 0; j--) table[at(i, j)] = x[start + i] === y[start + j] ? table[at(i + 1, j + 1)]! + 1 : Math.max(table[at(i + 1, j)]!, table[at(i, j + 1)]!);
    let i = 0;
    let j = 0;
    while (i < n || j < m) {
      if (i < n && j < m && x[start + i] === y[start + j]) {
        out.push({ kind: 'same', text: x[start + i]!, line: start + i + 1 });
        i++;
        j++;
      } else if (i < n && (j === m || table[at(i + 1, j)]! >= table[at(i, j + 1)]!)) {
        // at a tie the old line goes first, as diffs read
        out.push({ kind: 'removed', text: x[start + i]!, line: start + i + 1 });
        i++;
      } else {
        out.push({ kind: 'added', text: y[start + j]!, line: start + j + 1 });
        j++;
      }
    }
  }
  for (let i = endX; i < x.length; i++) out.push({ kind: 'same', text: x[i]!, line: i + 1 });
  return out;
}
