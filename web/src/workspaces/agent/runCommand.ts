// The agents' "run_command" tool: one command per socket on /api/terminal/exec,
// and the background jobs a conversation keeps.
import { BACKGROUND_STARTED, OutputKeeper, backgroundMessage, execCommand, type BackgroundJob } from '../../base/commandText';
import { execSocketAddress } from '../../platform/api/terminal';

export interface RunCommandArgs {
  command: string;
  args?: string[] | null;
  cwd?: string | null;
  timeout_ms?: number | null;
  env?: Record<string, string> | null;
  background?: boolean;
}

export interface RunCommandResult {
  command: string;
  args: string[];
  cwd: string | null;
  exit_code: number | null;
  stdout: string;
  stderr: string;
  duration_ms: number;
  timed_out: boolean;
  killed: boolean;
  truncated_stdout: boolean;
  truncated_stderr: boolean;
  still_running: boolean;
}

export interface RunHandle {
  result: Promise<RunCommandResult>;
  /** resolves when the command has really ended (later than `result` after an early answer) */
  ended: Promise<RunCommandResult>;
  kill(): void;
  input(text: string): void;
  /** the output kept so far, cleaned */
  output(): { text: string; truncated: boolean };
}

export const RUN_COMMAND_TOOL = { name: 'run_command', label: 'Terminal', permission: 'shell' } as const;

/** Where and how a command runs, as the page decides it (never the agent's arguments). */
export interface RunPlace {
  /** the project folder it runs in (its `cwd` inside it): a conversation's own; absent, the open project */
  project?: string;
  /** `result` answers early (still_running) after this long without output */
  settleMs?: number;
}

/** Runs one command. */
export function runCommand(request: RunCommandArgs, { project, settleMs }: RunPlace = {}): RunHandle {
  const { command, args } = execCommand({ command: request.command, args: request.args });
  const keeper = new OutputKeeper();
  const started = performance.now();
  let socket: WebSocket | null = null;
  let killed = false;
  let answered = false;
  let settleTimer: ReturnType<typeof setTimeout> | null = null;
  const pendingInput: string[] = [];
  let answerEarly: (r: RunCommandResult) => void = () => {};
  const result = (fields: Partial<RunCommandResult>): RunCommandResult => ({
    command,
    args,
    cwd: request.cwd ?? null,
    exit_code: null,
    stdout: keeper.text(),
    stderr: '',
    duration_ms: Math.round(performance.now() - started),
    timed_out: false,
    killed: false,
    truncated_stdout: keeper.truncated,
    truncated_stderr: false,
    still_running: false,
    ...fields,
  });
  const ended = new Promise<RunCommandResult>((resolve, reject) => {
    void (async () => {
      let ws: WebSocket;
      try {
        ws = new WebSocket(await execSocketAddress(project));
      } catch (error) {
        reject(new Error(`run_command: ${error instanceof Error ? error.message : String(error)}`));
        return;
      }
      socket = ws;
      ws.binaryType = 'arraybuffer';
      let exit: { code: number | null; duration_ms?: number; timed_out?: boolean; killed?: boolean } | null = null;
      let error: string | null = null;
      const armSettle = () => {
        if (settleMs === undefined || answered) return;
        if (settleTimer) clearTimeout(settleTimer);
        settleTimer = setTimeout(() => {
          if (answered || exit) return;
          answered = true;
          answerEarly(result({ still_running: true }));
        }, settleMs);
      };
      ws.onopen = () => {
        const exec: Record<string, unknown> = { type: 'exec', command, args };
        if (request.cwd) exec.cwd = request.cwd;
        if (request.timeout_ms) exec.timeout_ms = request.timeout_ms;
        if (request.env && Object.keys(request.env).length) exec.env = request.env;
        ws.send(JSON.stringify(exec));
        for (const text of pendingInput.splice(0)) ws.send(new TextEncoder().encode(text));
        if (killed) ws.send(JSON.stringify({ type: 'kill' }));
        armSettle();
      };
      ws.onmessage = (message) => {
        if (typeof message.data === 'string') {
          let control: Record<string, unknown> | null = null;
          try {
            control = JSON.parse(message.data) as Record<string, unknown>;
          } catch {
            keeper.add(new TextEncoder().encode(message.data));
            armSettle();
            return;
          }
          if (control?.type === 'exit') {
            exit = {
              code: typeof control.code === 'number' ? control.code : null,
              duration_ms: typeof control.duration_ms === 'number' ? control.duration_ms : undefined,
              timed_out: control.timed_out === true,
              killed: control.killed === true,
            };
          } else if (control?.type === 'error') {
            error = typeof control.message === 'string' ? control.message : 'the command failed';
          }
          return;
        }
        keeper.add(new Uint8Array(message.data as ArrayBuffer));
        armSettle();
      };
      ws.onerror = () => {
        error ??= 'the connection to the server failed';
      };
      ws.onclose = () => {
        if (settleTimer) clearTimeout(settleTimer);
        if (error !== null && !exit) {
          reject(new Error(`run_command: ${error}`));
          return;
        }
        resolve(
          result({
            exit_code: exit?.code ?? null,
            duration_ms: exit?.duration_ms ?? Math.round(performance.now() - started),
            timed_out: exit?.timed_out ?? false,
            killed: exit?.killed ?? killed,
          }),
        );
      };
    })();
  });
  const early = new Promise<RunCommandResult>((resolve) => (answerEarly = resolve));
  const first = Promise.race([ended, early]).then((r) => {
    answered = true;
    return r;
  });
  return {
    result: first,
    ended,
    kill() {
      killed = true;
      if (socket?.readyState === WebSocket.OPEN) socket.send(JSON.stringify({ type: 'kill' }));
    },
    input(text: string) {
      if (socket?.readyState === WebSocket.OPEN) socket.send(new TextEncoder().encode(text));
      else pendingInput.push(text);
    },
    output: () => ({ text: keeper.text(), truncated: keeper.truncated }),
  };
}

export const BACKGROUND_SETTLE_MS = 4000;

/** One conversation's background jobs, numbered bg-1, bg-2, … */
export class BackgroundJobs {
  private counter = 0;
  private readonly running = new Map<string, RunHandle>();
  constructor(private readonly post: (message: string) => void) {}

  /** Starts the command in the background, in `project` (else the open project). */
  start(request: RunCommandArgs, project?: string): { job_id: string; status: 'started'; background: true; message: string } {
    const id = `bg-${++this.counter}`;
    const { command, args } = execCommand(request);
    const started = performance.now();
    const handle = runCommand({ ...request, background: false }, { project, settleMs: BACKGROUND_SETTLE_MS });
    this.running.set(id, handle);
    const job = (fields: Partial<BackgroundJob>): BackgroundJob => ({ id, command, args, state: 'running', ...fields });
    handle.result.then(
      (r) => {
        if (r.still_running) {
          const out = handle.output();
          this.post(backgroundMessage(job({ state: 'running', ms: performance.now() - started, output: out.text, truncated: out.truncated })));
        } else {
          this.running.delete(id);
          this.post(backgroundMessage(job({ state: 'ended', ms: r.duration_ms, code: r.exit_code, timedOut: r.timed_out, killed: r.killed, output: r.stdout, truncated: r.truncated_stdout })));
        }
      },
      (error: Error) => {
        this.running.delete(id);
        this.post(backgroundMessage(job({ state: 'failed', reason: error.message.replace(/^run_command: /, '') })));
      },
    );
    // A job that has been reported as running is forgotten once it ends.
    const forget = () => void this.running.delete(id);
    handle.ended.then(forget, forget);
    return { job_id: id, status: 'started', background: true, message: BACKGROUND_STARTED };
  }

  killAll(): void {
    for (const h of this.running.values()) h.kill();
    this.running.clear();
  }
}
