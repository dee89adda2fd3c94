// What the 3D editor tells the server's 3D editor log (POST
// /api/diagnostics/three-d, {lines}): models opened, unwraps finished or
// failed, saved unwraps that no longer fit. Lines wait for a short quiet or
// until twenty are in hand, then go in one post; a post that fails is let go,
// so the log can never disturb the editor.
import { logFailure } from '../../base/logOnce';

export const LOG_IDLE_MS = 1500;
export const LOG_BATCH = 20;

type Schedule = (run: () => void, ms: number) => () => void;

const realSchedule: Schedule = (run, ms) => {
  const timer = setTimeout(run, ms);
  return () => clearTimeout(timer);
};

export class LineBatch {
  private lines: string[] = [];
  private cancel: (() => void) | null = null;

  constructor(
    private readonly send: (lines: string[]) => Promise<unknown>,
    private readonly schedule: Schedule = realSchedule,
  ) {}

  add(line: string): void {
    this.lines.push(scrubLine(line));
    this.cancel?.();
    this.cancel = null;
    if (this.lines.length >= LOG_BATCH) this.flush();
    else this.cancel = this.schedule(() => this.flush(), LOG_IDLE_MS);
  }

  /** Sends what waits now (the page going away, a full batch, the quiet after the last line). */
  flush(): void {
    this.cancel?.();
    this.cancel = null;
    if (!this.lines.length) return;
    const lines = this.lines;
    this.lines = [];
    // lines that do not reach the server's log are let go
    const lost = logFailure("3D editor: log lines did not reach the server's log");
    try {
      void this.send(lines).catch(lost);
    } catch (error) {
      lost(error);
    }
  }
}

// Nothing that opens a door goes into a log: bearer tokens, tokens and keys
// in a query, signed web tokens, provider keys and long hex runs (the local
// token's kind) are cut out of every line, model names left as they are.
const SECRETS: [RegExp, string][] = [
  [/\b(bearer|basic)\s+[A-Za-z0-9._~+/=-]{8,}/gi, '$1 …'],
  [/([?&\s]|^)([\w-]*(?:token|key|secret|password|ticket))=[^\s&]+/gi, '$1$2=…'],
  [/\beyJ[\w-]+\.[\w-]+\.[\w-]+/g, '…'],
  [/\bsk-[\w-]{16,}/g, '…'],
  [/\b[0-9a-f]{32,}\b/gi, '…'],
];

export function scrubLine(line: string): string {
  let out = line.replace(/[\r\n]+/g, ' ');
  for (const [pattern, by] of SECRETS) out = out.replace(pattern, by);
  return out.length > 500 ? `${out.slice(0, 499)}…` : out;
}

const count = (n: number, one: string, many = `${one}s`) => `${n} ${n === 1 ? one : many}`;

export const logLines = {
  opened: (model: string, facts: { shapes: number; vertices: number; triangles: number }, ms: number) =>
    `opened ${model}: ${count(facts.shapes, 'shape')}, ${count(facts.vertices, 'vertex', 'vertices')}, ${count(facts.triangles, 'triangle')} in ${Math.round(ms)} ms`,
  unwrapped: (model: string, engine: string, result: { islands: number; slivers: number }, ms: number) =>
    `unwrapped ${model} with ${engine}: ${count(result.islands, 'island')}, ${count(result.slivers, 'sliver')} in ${Math.round(ms)} ms`,
  unwrapFailed: (model: string, engine: string, sentence: string) => `unwrap of ${model} with ${engine} failed: ${sentence}`,
  noLongerFits: (model: string, shapes: number[]) => `the saved unwrap of ${model} no longer fits ${shapes.length === 1 ? 'shape' : 'shapes'} ${shapes.join(', ')}`,
};
