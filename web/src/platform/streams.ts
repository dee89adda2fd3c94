// The server's event stream and the task daemon's: kept open, reconnecting
// with back-off, never logging their ticketed or tokened addresses.
import { pageOrigin, serverBase, VIZEDE_BASE } from './bases';
import { withTicket } from './tickets';
import { mapServerEvent, nextBackoff } from './serverEvents';
import { emit } from './bus';
import { vizedeToken } from './commands';
import { parseJson } from '../base/json';

let source: EventSource | null = null;
let backoff = 1000;
let connections = 0;
let generation = 0;
let retryTimer: ReturnType<typeof setTimeout> | null = null;

export async function connectServerEvents(): Promise<void> {
  const mine = ++generation;
  if (retryTimer) clearTimeout(retryTimer);
  retryTimer = null;
  source?.close();
  source = null;
  const url = await withTicket(`${serverBase}/api/events`);
  if (mine !== generation) return;
  const stream = new EventSource(url);
  source = stream;
  stream.onopen = () => {
    backoff = 1000;
    connections += 1;
    if (connections > 1) emit('server:reconnected');
    emit('server:connected');
  };
  stream.onmessage = (message) => {
    const event = mapServerEvent(String(message.data), pageOrigin);
    if (!event) return;
    emit(`server:${event.kind}`, event);
  };
  stream.onerror = () => {
    if (mine !== generation) return;
    // The stream dropped (or would not open): whoever cares checks the server.
    emit('server:dropped');
    if (stream.readyState !== EventSource.CLOSED) return;
    const wait = backoff;
    backoff = nextBackoff(backoff);
    retryTimer = setTimeout(() => void connectServerEvents(), wait);
  };
}

/**
 * How many times the server's stream has opened. A reader that finds it changed since it asked
 * may have missed events of the gap before the stream opened again (an index that finished).
 */
export function serverStreamOpenings(): number {
  return connections;
}

/** Opening a project starts the stream anew with the back-off reset. */
export function restartServerEvents(): void {
  backoff = 1000;
  void connectServerEvents();
}

let daemonSource: EventSource | null = null;
let daemonUsers = 0;
let daemonTimer: ReturnType<typeof setTimeout> | null = null;

async function openDaemonStream(forceToken: boolean): Promise<void> {
  const token = await vizedeToken(forceToken);
  if (daemonUsers === 0) return;
  const url = `${VIZEDE_BASE}/api/events${token ? `?token=${encodeURIComponent(token)}` : ''}`;
  const stream = new EventSource(url);
  daemonSource = stream;
  stream.onopen = () => emit('tasks:event', { type: 'connected' });
  stream.onmessage = (message) => {
    // a message that is not JSON is not one of ours
    const event = parseJson(String(message.data));
    if (event !== undefined) emit('tasks:event', event);
  };
  stream.onerror = () => {
    stream.close();
    if (daemonSource !== stream) return;
    daemonSource = null;
    daemonTimer = setTimeout(() => void openDaemonStream(true), 3000);
  };
}

/** The task views share one daemon stream while any of them is shown. */
export function followDaemonStream(): () => void {
  daemonUsers += 1;
  if (daemonUsers === 1) void openDaemonStream(false);
  return () => {
    daemonUsers -= 1;
    if (daemonUsers > 0) return;
    if (daemonTimer) clearTimeout(daemonTimer);
    daemonSource?.close();
    daemonSource = null;
  };
}
