// The DOM-free side of agents' commands: what "exec" sends, how the output is
// kept and cleaned, and the conversation message of a background job.

export interface ExecRequest {
  command: string;
  args?: string[] | null;
}

/** A bare command line runs through a login bash, so pipes and PATH behave as in a terminal. */
export function execCommand(request: ExecRequest): { command: string; args: string[] } {
  const args = Array.isArray(request.args) ? request.args.map(String) : [];
  if (args.length === 0 && request.command.trim() !== '') return { command: 'bash', args: ['-lc', request.command] };
  return { command: request.command, args };
}

// CSI (ESC [ … final), OSC (ESC ] … BEL or ESC \), other two-byte escapes, and bells.
// eslint-disable-next-line no-control-regex
const ESCAPES = /\x1b\[[0-?]*[ -/]*[@-~]|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)?|\x1b[PX^_][^\x1b]*(?:\x1b\\)?|\x1b[@-Z\\-_]|\x1b[ -/][@-~]|\x9b[0-?]*[ -/]*[@-~]|\x07/g;

/** Terminal output as plain text: escape sequences and bells removed. */
export function stripTerminal(text: string): string {
  return text.replace(ESCAPES, '');
}

// Characters that change what a reader sees without being seen: control
// characters other than the tab and the line feed (escape, carriage return,
// backspace, C1), the bidirectional overrides, embeddings, isolates and marks,
// and the zero-width and invisible formatting characters.
// eslint-disable-next-line no-control-regex
const UNSEEN = /[\x00-\x08\x0b-\x1f\x7f-\x9f\xad\u034f\u061c\u115f\u1160\u180e\u200b-\u200f\u202a-\u202e\u2060-\u206f\u3164\ufe00-\ufe0f\ufeff\uffa0\ufff9-\ufffb]/g;

/**
 * A command as a user must read it before allowing it: every character that
 * would hide or reorder what follows it shows as its code, "[U+202E]".
 */
export function showUnseen(text: string): string {
  return text.replace(UNSEEN, (c) => `[U+${c.codePointAt(0)!.toString(16).toUpperCase().padStart(4, '0')}]`);
}

export const KEEP_BYTES = 64 * 1024;

/** Keeps the first 64 KiB of a command's output; the rest is counted as dropped. */
export class OutputKeeper {
  private chunks: Uint8Array[] = [];
  private size = 0;
  truncated = false;

  add(bytes: Uint8Array): void {
    const room = KEEP_BYTES - this.size;
    if (room <= 0) {
      if (bytes.length) this.truncated = true;
      return;
    }
    const part = bytes.length > room ? bytes.subarray(0, room) : bytes;
    if (part.length < bytes.length) this.truncated = true;
    this.chunks.push(part.slice());
    this.size += part.length;
  }

  text(): string {
    const all = new Uint8Array(this.size);
    let at = 0;
    for (const c of this.chunks) {
      all.set(c, at);
      at += c.length;
    }
    return stripTerminal(new TextDecoder().decode(all));
  }
}

export interface BackgroundJob {
  id: string;
  command: string;
  args?: string[];
  state: 'failed' | 'running' | 'ended';
  reason?: string;
  ms?: number;
  code?: number | null;
  timedOut?: boolean;
  killed?: boolean;
  output?: string;
  truncated?: boolean;
}

const MESSAGE_TAIL = 8000;

function outputBlock(output: string | undefined, truncated: boolean | undefined): string {
  let text = (output ?? '').trim();
  let cut = truncated === true;
  if (text.length > MESSAGE_TAIL) {
    text = text.slice(-MESSAGE_TAIL);
    cut = true;
  }
  if (!text) text = '(no output)';
  return cut ? `${text}\n…(output truncated)` : text;
}

/** The message a background job posts into its conversation when it settles or ends. */
export function backgroundMessage(job: BackgroundJob): string {
  const line = [job.command, ...(job.args ?? [])].join(' ');
  const head = `[Background job ${job.id}] \`${line}\``;
  if (job.state === 'failed') return `${head} failed to run: ${job.reason ?? 'unknown error'}`;
  const ms = Math.round(job.ms ?? 0);
  if (job.state === 'running') return `${head} is up and still running (no exit yet, ${ms}ms in). Output so far:\n\n${outputBlock(job.output, job.truncated)}`;
  const how = job.timedOut ? 'timed out' : job.killed ? 'was stopped' : `exited with code ${job.code ?? 'unknown'}`;
  return `${head} finished — ${how} (${ms}ms):\n\n${outputBlock(job.output, job.truncated)}`;
}

export const BACKGROUND_STARTED = 'Command is running in the background. Your turn can end now — its output will arrive as a new message when it finishes.';

export const PAUSE_AT = 512 * 1024;
export const RESUME_AT = 128 * 1024;

/**
 * Counts bytes handed to the terminal and not yet drawn. Says "pause" once the
 * count reaches 512 KiB and "resume" once it has fallen back to 128 KiB.
 */
export class DrawBacklog {
  private pending = 0;
  private paused = false;
  constructor(private readonly send: (control: 'pause' | 'resume') => void) {}

  handed(bytes: number): void {
    this.pending += bytes;
    if (!this.paused && this.pending >= PAUSE_AT) {
      this.paused = true;
      this.send('pause');
    }
  }

  drawn(bytes: number): void {
    this.pending = Math.max(0, this.pending - bytes);
    if (this.paused && this.pending <= RESUME_AT) {
      this.paused = false;
      this.send('resume');
    }
  }

  get backlog(): number {
    return this.pending;
  }
}

export const ACTIVITY_WINDOW_MS = 16_000;
export const ACTIVITY_WARMUP_MS = 700;
const ACTIVITY_FLOOR = Math.log(2048);

/** Output rate of a running script, from the frames of its attachment. */
export class ActivityMeter {
  private samples: { at: number; bytes: number }[] = [];
  constructor(private readonly openedAt: number) {}

  add(at: number, bytes: number): void {
    if (at - this.openedAt < ACTIVITY_WARMUP_MS) return; // the replay of what came before
    this.samples.push({ at, bytes });
  }

  /** Bytes per second over the last 16 seconds. */
  rate(now: number): number {
    this.samples = this.samples.filter((s) => now - s.at <= ACTIVITY_WINDOW_MS);
    const total = this.samples.reduce((n, s) => n + s.bytes, 0);
    return total / (ACTIVITY_WINDOW_MS / 1000);
  }
}

/** A rate as 0…1 on a log scale whose top is at least log(2048). */
export function activityLevel(rate: number, peak: number): number {
  if (rate <= 0) return 0;
  const top = Math.max(ACTIVITY_FLOOR, Math.log1p(peak));
  return Math.min(1, Math.log1p(rate) / top);
}
