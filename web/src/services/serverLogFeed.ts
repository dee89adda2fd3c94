// The server's output lines, as the desktop app forwards them.
import { listen } from '../platform/bridge';
import { appStore, type LogLine, setLogs } from './app';
import { appendLogLine } from '../base/logLines';

let count = 0;

export function startServerLog(): void {
  void listen('server-log', (payload) => {
    const p = payload as { stream?: unknown; line?: unknown } | null;
    if (!p || typeof p.line !== 'string') return;
    const entry: LogLine = { n: ++count, stream: typeof p.stream === 'string' ? p.stream : 'stdout', line: p.line };
    setLogs(appendLogLine(appStore.getState().logs, entry));
  });
}
