// The server's terminals (libs/server/src/terminal): an interactive terminal
// and the agents' run_command, each a WebSocket with a one-time ticket.
import { serverWsBase } from '../bases';
import { withTicket } from '../tickets';

/** A terminal in the project (or in `cwd`). */
export function terminalSocketAddress(cwd?: string): Promise<string> {
  const q = cwd ? `?${new URLSearchParams({ cwd })}` : '';
  return withTicket(`${serverWsBase}/api/terminal/ws${q}`);
}

/** One command run to its end, as the agents' run_command does. */
export function execSocketAddress(): Promise<string> {
  return withTicket(`${serverWsBase}/api/terminal/exec`);
}
