// One-time tickets for requests that cannot carry headers (event streams, WebSockets).
import { serverBase, serverBaseGiven } from './bases';
import { localToken } from './commands';

export async function withTicket(target: string): Promise<string> {
  if (!serverBaseGiven || !(await localToken())) return target;
  try {
    const answer = await fetch(`${serverBase}/api/local-ticket`, { method: 'POST' });
    if (!answer.ok) return target;
    const { ticket } = (await answer.json()) as { ticket?: unknown };
    if (typeof ticket !== 'string' || !ticket) return target;
    return `${target}${target.includes('?') ? '&' : '?'}ticket=${encodeURIComponent(ticket)}`;
  } catch {
    return target;
  }
}
