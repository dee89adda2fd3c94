// The memory pass: after turns, the new lines of a conversation go to the
// door's "/sleep". A ledger per conversation remembers how far they went.
import { memoryTurns, type AgentEntry, type MemoryTurn } from './shape';
import { settled } from '../../../base/logOnce';

export interface Ledger {
  id: string;
  passed: number;
}

export interface SleepRequest {
  turns: MemoryTurn[];
  custom_model: unknown;
  may_hold: boolean;
  conversation_id: string;
}

export interface MemoryDeps {
  memoryOn: () => boolean;
  /** Seats a model for the memory pass; a string is a refusal. */
  seat: () => Promise<{ custom_model: unknown } | string>;
  /** Posts to the door's /sleep; answers the parsed body or throws. */
  sleep: (body: SleepRequest) => Promise<{ held?: boolean }>;
  now?: () => number;
  newId?: () => string;
  warn?: (text: string) => void;
}

export const MAY_HOLD_BELOW = 12;
export const FAILURE_PAUSE_MS = 10 * 60_000;

export type PassOutcome = 'skipped' | 'advanced' | 'held' | 'sent' | 'failed' | 'paused';

/** Ledgers of one door; passes run one after another. */
export class MemoryLedgers {
  private ledgers = new Map<string, Ledger>();
  private pausedUntil = 0;
  private chain: Promise<unknown> = Promise.resolve();

  constructor(private deps: MemoryDeps) {}

  ledger(key: string): Ledger {
    let l = this.ledgers.get(key);
    if (!l) {
      l = { id: this.newId(), passed: 0 };
      this.ledgers.set(key, l);
    }
    return l;
  }

  private newId(): string {
    return this.deps.newId?.() ?? globalThis.crypto?.randomUUID?.() ?? `m-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 8)}`;
  }

  /** Queues a pass of the conversation's new entries. */
  pass(key: string, entries: AgentEntry[], forced = false): Promise<PassOutcome> {
    // The ledger is the one of these entries' conversation, even when a new
    // conversation opens before the queued pass gets its turn.
    const ledger = this.ledger(key);
    const run = this.chain.then(() => this.runPass(ledger, entries.slice(), forced));
    this.chain = settled(run);
    return run;
  }

  /** A new conversation: the old one is passed in full, then the key gets a fresh ledger. */
  restart(key: string, entries: AgentEntry[]): Promise<PassOutcome> {
    const old = this.ledger(key);
    const run = this.chain.then(() => this.runPass(old, entries.slice(), true));
    this.ledgers.set(key, { id: this.newId(), passed: 0 });
    this.chain = settled(run);
    return run;
  }

  private async runPass(ledger: Ledger, entries: AgentEntry[], forced: boolean): Promise<PassOutcome> {
    if (!this.deps.memoryOn()) {
      ledger.passed = entries.length;
      return 'skipped';
    }
    const now = this.deps.now?.() ?? Date.now();
    if (!forced && now < this.pausedUntil) return 'paused';
    const { turns, fresh } = memoryTurns(entries, ledger.passed);
    if (fresh === 0) {
      ledger.passed = entries.length;
      return 'advanced';
    }
    const seat = await this.deps.seat();
    if (typeof seat === 'string') {
      this.deps.warn?.(`memory pass skipped: ${seat}`);
      return 'skipped';
    }
    try {
      const answer = await this.deps.sleep({
        turns,
        custom_model: seat.custom_model,
        may_hold: !forced && fresh < MAY_HOLD_BELOW,
        conversation_id: ledger.id,
      });
      if (answer?.held === true) return 'held';
      ledger.passed = entries.length;
      return 'sent';
    } catch (e) {
      if (!forced) this.pausedUntil = now + FAILURE_PAUSE_MS;
      this.deps.warn?.(`memory pass failed: ${e instanceof Error ? e.message : String(e)}`);
      return 'failed';
    }
  }
}
