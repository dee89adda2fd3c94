// The server's terminals (libs/server/src/terminal): an interactive terminal
// and the agents' run_command, each a WebSocket with a one-time ticket.
import { serverWsBase } from '../bases';
import { ticketed, withTicket } from '../tickets';

/**
 * A terminal in the project (or in `cwd`); fails with a TicketError when its ticket cannot be had.
 * `project`: the one the page shows open; the server refuses the terminal when another one is open.
 */
export function terminalSocketAddress(cwd?: string, project?: string): Promise<string> {
  const params = new URLSearchParams({ ...(cwd ? { cwd } : {}), ...(project ? { project } : {}) });
  const q = params.toString() ? `?${params}` : '';
  return ticketed(`${serverWsBase}/api/terminal/ws${q}`);
}

/** One command run to its end, as the agents' run_command does: in the registered `project`, else in the open one. */
export function execSocketAddress(project?: string): Promise<string> {
  const q = project ? `?${new URLSearchParams({ project })}` : '';
  return withTicket(`${serverWsBase}/api/terminal/exec${q}`);
}
