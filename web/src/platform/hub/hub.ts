// The page's side of the server's message hub: one peer per joined address.
// The socket is injected so the peer runs the same in the page and in node.
import { logOnce } from '../../base/logOnce';

export const HUB_KINDS = ['request', 'response', 'event', 'cancel'] as const;
export type HubKind = (typeof HUB_KINDS)[number];

export interface HubError {
  code: string;
  message: string;
}

export interface HubMessage {
  v: 1;
  kind: HubKind;
  id?: string;
  from?: string;
  to?: string;
  method?: string;
  re?: string;
  ok?: boolean;
  payload?: unknown;
  error?: HubError;
  timeout_ms?: number;
}

/** Only version 1 envelopes of a known kind are read; anything else is ignored. */
export function isHubMessage(msg: unknown): msg is HubMessage {
  if (!msg || typeof msg !== 'object' || Array.isArray(msg)) return false;
  const m = msg as Record<string, unknown>;
  return m.v === 1 && HUB_KINDS.includes(m.kind as HubKind);
}

let counter = 0;
/** Message ids: prefix, time and a running counter in base 36, four random characters. */
export function messageId(prefix: 'r' | 'e' | 'a'): string {
  counter = (counter + 1) % 0x7fffffff;
  let rand = '';
  for (let i = 0; i < 4; i++) rand += Math.floor(Math.random() * 36).toString(36);
  return [prefix, Date.now().toString(36), counter.toString(36), rand].join('-');
}

/** The hub address of a plugin's agent. */
export function peerAddress(pluginId: string): string {
  const name = pluginId
    .toLowerCase()
    .replace(/[^a-z0-9._-]+/g, '-')
    .replace(/^-+|-+$/g, '');
  return `agent:${name || 'plugin'}`;
}

/** Waits between tries: 500 ms doubling to 15 s, back to 500 ms after a success. */
export class HubBackoff {
  static readonly FIRST = 500;
  static readonly MAX = 15_000;
  private wait = HubBackoff.FIRST;
  next(): number {
    const w = this.wait;
    this.wait = Math.min(this.wait * 2, HubBackoff.MAX);
    return w;
  }
  reset(): void {
    this.wait = HubBackoff.FIRST;
  }
}

export class HubFailure extends Error {
  constructor(
    public code: string,
    message: string,
  ) {
    super(message);
  }
}

export interface HubSocket {
  readyState: number;
  send(data: string): void;
  close(code?: number, reason?: string): void;
  onopen: ((ev: unknown) => void) | null;
  onclose: ((ev: unknown) => void) | null;
  onerror: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
}

export interface Offer {
  method: string;
  about?: string;
  timeout_ms?: number;
  handler: (payload: unknown, ctx: { from?: string; signal: AbortSignal; progress: (method: string, payload?: unknown) => void }) => Promise<unknown>;
}

export interface PeerOptions {
  url: string;
  /** Opens a socket (a fresh ticket each time); may throw. */
  open: () => Promise<HubSocket>;
  address: string;
  about: string;
  offers: Offer[];
  helloTimeoutMs?: number;
  setTimer?: (fn: () => void, ms: number) => unknown;
  clearTimer?: (t: unknown) => void;
  onState?: (state: PeerState) => void;
}

export type PeerState = 'connecting' | 'online' | 'waiting' | 'released';

const OPEN = 1;

interface Pending {
  resolve: (v: unknown) => void;
  reject: (e: HubFailure) => void;
  progress?: (method: string, payload: unknown) => void;
}

/** One peer on the hub: joins with hello, answers its offers, retries when the link drops. */
export class HubPeer {
  state: PeerState = 'connecting';
  address: string;
  /** why the last join failed; null once joined */
  lastFailure: HubFailure | null = null;
  private socket: HubSocket | null = null;
  private backoff = new HubBackoff();
  private pending = new Map<string, Pending>();
  private running = new Map<string, AbortController>();
  private retryTimer: unknown = null;
  private released = false;
  private subscribers = new Set<(m: HubMessage) => void>();

  constructor(private opts: PeerOptions) {
    this.address = opts.address;
  }

  private timer(fn: () => void, ms: number) {
    return (this.opts.setTimer ?? ((f, m) => setTimeout(f, m)))(fn, ms);
  }
  private clear(t: unknown) {
    (this.opts.clearTimer ?? ((x) => clearTimeout(x as ReturnType<typeof setTimeout>)))(t);
  }
  private setState(s: PeerState) {
    this.state = s;
    this.opts.onState?.(s);
  }

  /** Joins and keeps joined until released. */
  start(): void {
    this.released = false;
    void this.join().catch((e) => {
      this.lastFailure = e instanceof HubFailure ? e : new HubFailure('failed', e instanceof Error ? e.message : String(e));
      this.scheduleRetry();
    });
  }

  /** Cuts a wait short. */
  retryNow(): void {
    if (this.state !== 'waiting') return;
    if (this.retryTimer !== null) this.clear(this.retryTimer);
    this.retryTimer = null;
    this.start();
  }

  release(): void {
    this.released = true;
    if (this.retryTimer !== null) this.clear(this.retryTimer);
    this.retryTimer = null;
    const s = this.socket;
    this.socket = null;
    this.failAll('the connection to the hub closed');
    if (s) {
      s.onclose = null;
      try {
        s.close(1000, 'done');
      } catch (error) {
        logOnce('hub: a socket did not close', error);
      }
    }
    this.setState('released');
  }

  subscribe(fn: (m: HubMessage) => void): () => void {
    this.subscribers.add(fn);
    return () => this.subscribers.delete(fn);
  }

  private scheduleRetry() {
    if (this.released) return;
    this.setState('waiting');
    this.retryTimer = this.timer(() => {
      this.retryTimer = null;
      this.start();
    }, this.backoff.next());
  }

  private async join(): Promise<void> {
    this.setState('connecting');
    const url = this.opts.url;
    let socket: HubSocket;
    try {
      socket = await this.opts.open();
    } catch {
      // no ticket, or no socket: the hub is as unreachable as when the socket closes at once
      throw new HubFailure('disconnected', `could not reach the hub at ${url}`);
    }
    if (this.released) {
      socket.close(1000, 'done');
      return;
    }
    this.socket = socket;
    await new Promise<void>((resolve, reject) => {
      let settled = false;
      const fail = (e: HubFailure) => {
        if (settled) return;
        settled = true;
        reject(e);
      };
      socket.onmessage = (ev) => this.receive(ev.data);
      socket.onerror = () => undefined;
      socket.onclose = () => {
        this.socket = null;
        this.failAll('the connection to the hub closed');
        if (!settled) fail(new HubFailure('disconnected', `could not reach the hub at ${url}`));
        else this.scheduleRetry();
      };
      const hello = async () => {
        const ms = this.opts.helloTimeoutMs ?? 10_000;
        const limit = this.timer(() => fail(new HubFailure('disconnected', `the hub at ${url} did not answer in ${ms} ms`)), ms);
        try {
          const answer = (await this.request('hub', 'hello', {
            address: this.opts.address,
            about: this.opts.about,
            offers: this.opts.offers.map((o) => ({ method: o.method, about: o.about ?? '', ...(o.timeout_ms ? { timeout_ms: o.timeout_ms } : {}) })),
          })) as { address?: string } | undefined;
          if (settled) return;
          if (answer?.address) this.address = answer.address;
          settled = true;
          this.lastFailure = null;
          this.backoff.reset();
          this.setState('online');
          resolve();
        } catch (e) {
          fail(e instanceof HubFailure ? e : new HubFailure('failed', String(e)));
        } finally {
          this.clear(limit);
        }
      };
      if (socket.readyState === OPEN) void hello();
      else socket.onopen = () => void hello();
    }).catch((e) => {
      if (this.socket === socket) this.socket = null;
      // the unanswered hello must not stay pending past its socket
      this.failAll('the connection to the hub closed');
      socket.onclose = null;
      try {
        socket.close();
      } catch (error) {
        logOnce('hub: a socket did not close', error);
      }
      throw e;
    });
  }

  private send(m: HubMessage) {
    if (this.socket && this.socket.readyState === OPEN) this.socket.send(JSON.stringify(m));
  }

  private failAll(message: string) {
    for (const [, p] of this.pending) p.reject(new HubFailure('disconnected', message));
    this.pending.clear();
    for (const [, c] of this.running) c.abort();
    this.running.clear();
  }

  /** A request to another peer; abort sends a cancel. */
  request(to: string, method: string, payload?: unknown, opts: { signal?: AbortSignal; timeoutMs?: number; progress?: (method: string, payload: unknown) => void } = {}): Promise<unknown> {
    if (opts.signal?.aborted) return Promise.reject(new HubFailure('cancelled', 'cancelled before it was sent'));
    if (!this.socket || this.socket.readyState !== OPEN) return Promise.reject(new HubFailure('offline', 'not connected to the hub'));
    const id = messageId('r');
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, progress: opts.progress });
      opts.signal?.addEventListener(
        'abort',
        () => {
          if (this.pending.has(id)) this.send({ v: 1, kind: 'cancel', to, re: id });
        },
        { once: true },
      );
      const m: HubMessage = { v: 1, id, kind: 'request', to, method };
      if (payload !== undefined) m.payload = payload;
      if (opts.timeoutMs) m.timeout_ms = Math.max(1, Math.floor(opts.timeoutMs));
      this.send(m);
    });
  }

  /** Handles one frame from the hub. */
  receive(data: unknown): void {
    let m: unknown;
    try {
      m = typeof data === 'string' ? JSON.parse(data) : null;
    } catch {
      return;
    }
    if (!isHubMessage(m)) return;
    switch (m.kind) {
      case 'response': {
        const p = m.re ? this.pending.get(m.re) : undefined;
        if (!p) return;
        this.pending.delete(m.re!);
        if (m.ok) p.resolve(m.payload);
        else p.reject(new HubFailure(m.error?.code ?? 'failed', m.error?.message ?? 'refused without a reason'));
        return;
      }
      case 'event': {
        const p = m.re ? this.pending.get(m.re) : undefined;
        if (p) p.progress?.(m.method ?? '', m.payload);
        else for (const fn of this.subscribers) fn(m);
        return;
      }
      case 'cancel': {
        if (m.re) this.running.get(m.re)?.abort();
        return;
      }
      case 'request':
        void this.answer(m);
        return;
    }
  }

  private async answer(m: HubMessage) {
    if (!m.id) return;
    const reply = (body: Partial<HubMessage>) => this.send({ v: 1, kind: 'response', id: messageId('a'), to: m.from, re: m.id, ...body });
    const offer = this.opts.offers.find((o) => o.method === m.method);
    if (!offer) {
      reply({ ok: false, error: { code: 'no_method', message: `${this.address} does not offer ${m.method}` } });
      return;
    }
    const ctrl = new AbortController();
    this.running.set(m.id, ctrl);
    try {
      const result = await offer.handler(m.payload, {
        from: m.from,
        signal: ctrl.signal,
        progress: (method, payload) => this.send({ v: 1, kind: 'event', id: messageId('e'), method, to: m.from, re: m.id, ...(payload !== undefined ? { payload } : {}) }),
      });
      reply(result === undefined ? { ok: true } : { ok: true, payload: result });
    } catch (e) {
      const code = e instanceof HubFailure ? e.code : 'failed';
      reply({ ok: false, error: { code, message: e instanceof Error ? e.message : String(e) } });
    } finally {
      this.running.delete(m.id);
    }
  }
}
