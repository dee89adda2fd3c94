// One-time tickets for requests that cannot carry headers (event streams, WebSockets).
import { serverBase, serverBaseGiven } from './bases';
import { localToken } from './commands';

/** Why a ticket could not be had; its message reads on after "could not connect: ". */
export class TicketError extends Error {}

/**
 * `target` with a one-time ticket, or as it is when the page needs none. A ticket the server
 * refuses, or a server that cannot be reached, fails with a TicketError saying so.
 */
export async function ticketed(target: string): Promise<string> {
  if (!serverBaseGiven || !(await localToken())) return target;
  let answer: Response;
  try {
    answer = await fetch(`${serverBase}/api/local-ticket`, { method: 'POST' });
  } catch {
    throw new TicketError('the server could not be reached.');
  }
  if (!answer.ok) throw new TicketError(`the server refused its ticket (${answer.status}).`);
  let ticket: unknown;
  try {
    ({ ticket } = (await answer.json()) as { ticket?: unknown });
  } catch {
    ticket = null;
  }
  if (typeof ticket !== 'string' || !ticket) throw new TicketError('the server gave no ticket.');
  return `${target}${target.includes('?') ? '&' : '?'}ticket=${encodeURIComponent(ticket)}`;
}

/** `target` with a ticket when one can be had, else as it is (its request then meets the server's refusal). */
export async function withTicket(target: string): Promise<string> {
  return ticketed(target).catch(() => target);
}
