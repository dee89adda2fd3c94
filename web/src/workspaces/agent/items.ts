// What a conversation of the agent panel holds: its items in order and the
// state of its turn. DOM-free, so the saved record can be built and read in
// node tests.

export type Item =
  | { kind: 'user'; id: string; text: string; at?: number }
  | { kind: 'assistant'; id: string; text: string; reasoning: string; streaming: boolean; at?: number }
  | {
      kind: 'tool';
      id: string;
      name: string;
      input: string;
      output: string;
      isError: boolean;
      state: 'open' | 'running' | 'done' | 'aborted';
      elapsedMs?: number;
      /** the tool started a sub-agent: its line runs until the agent ends, which may be long after the tool answered (a background agent) */
      agent?: 'running' | 'ended';
      at?: number;
    }
  | {
      kind: 'permission';
      id: string;
      channel: string;
      requestId: string;
      name: string;
      permissionClass: string;
      input: string;
      answer: boolean | null;
      /** the question ended without an answer (a stop, the turn's end, the agent withdrew it): nothing can answer it any more */
      closed?: 'stopped' | 'withdrawn';
      at?: number;
    }
  | { kind: 'notice'; id: string; level: string; title: string; text: string; at?: number }
  | { kind: 'error'; id: string; text: string; code?: string; signIn?: boolean; at?: number }
  /** a run's start or end: not shown, kept so the saved record marks each run */
  | { kind: 'run'; id: string; phase: 'start' | 'end'; runId?: string; model?: string | null; usage?: TurnUsage | null; at?: number };

/** The mark of a turn that never ended: a reload, a closed window or the server's stop cut it. */
export const CUT_SHORT = 'This turn was cut short — the agent may have done more than is shown';
export const SERVER_STOPPED = "The studio's server stopped during this turn.";

export interface TurnUsage {
  input: number;
  output: number;
  cacheRead: number;
  cacheCreate: number;
  cost: number | null;
  /** "session": the cost is the agent's running total for its session (Claude Code's), else the turn's own */
  costScope?: 'session' | 'turn';
  contextWindow: number | null;
  /** the tokens in the model's context, as the agent says (an ACP agent's usage update) */
  contextTokens?: number | null;
  /** false when the agent told no token counts: the footer shows none */
  counted?: boolean;
}

export interface Conversation {
  id: string;
  title: string;
  items: Item[];
  busy: boolean;
  steerChannel: string | null;
  queued: { steerId: string; prompt: string }[];
  suggestion: string | null;
  usage: TurnUsage | null;
  /** the usage is of a turn this window ran (else of the stored conversation's last turn, another window's or read) */
  usageHere?: boolean;
  outputTokens: number | null;
  agents: { active: number; total: number } | null;
  rateLimit: { type: string; status: string; utilization: number | null; resetsAt: number | null } | null;
  model: string | null;
  /** the provider of the model the last turn ran on */
  provider?: string | null;
  /** the command-line agent's own session, resumed by the next turn of that agent */
  cliConversationId?: string | null;
  /** the command-line agent whose session that is (null: not known, as for a conversation stored before it was kept) */
  cliProvider?: string | null;
  /** the project's number for this conversation, given by its first save */
  sessionNumber?: number | null;
  createdAt?: number;
  updatedAt?: number;
  /** where it came from when it was not made here ("claude_code_import") */
  source?: string | null;
  /** the home agent's conversation (developer accounts) */
  home?: boolean;
  /** text for the composer, handed over once (a plugin opening its chat) */
  draft?: string;
  /** pictures that go with the next line, each with the name the user sees */
  pictures?: { name: string; image: string }[];
  /** a title given by its opener, kept when the first line is sent */
  titled?: true;
  /** the plugin whose assistant chat this is: the tools its pages lend for "chat" serve it */
  plugin?: string;
  /**
   * Its turn runs in another window: what this one read of it ends with the
   * mark of a turn under way, and that window's saves still come. Shown as
   * running, not cut short; never saved.
   */
  elsewhere?: boolean;
  /**
   * "companion": begun in the Companion, it is the companion's: kept in the
   * companion's own folder, its turns sent as the companion's. Settled by
   * the first line; absent, it is the open project's.
   */
  place?: 'companion';
  /**
   * The project folder a project's conversation is kept in: the open one's
   * when it was read or first saved. Its saves go there, also once another
   * project is open (a turn that streams on across the switch).
   */
  root?: string;
  /**
   * The stored revision this window last read or saved, with the ids of the
   * messages it held; a save names it, so that one saved from another window
   * in between is merged, not overwritten. Absent: nothing was stored yet.
   */
  stored?: StoredBase;
}

export interface StoredBase {
  revision: number;
  ids: string[];
  /** a short sum of each message as this page saves it, to tell what changed here since */
  sums: Record<string, number>;
  /** the agent's session the copy held then (absent: not known, as for a plugin's chat) */
  session?: string | null;
}

export function emptyConversation(id: string, title: string, now: number): Conversation {
  return {
    id,
    title,
    items: [],
    busy: false,
    steerChannel: null,
    queued: [],
    suggestion: null,
    usage: null,
    outputTokens: null,
    agents: null,
    rateLimit: null,
    model: null,
    createdAt: now,
    updatedAt: now,
  };
}

/** How many turns the user started (steering lines count as their own). */
export function turnCount(items: Item[]): number {
  return items.filter((i) => i.kind === 'user').length;
}
