// While a framed section is mounted, a worker pinged every second notes the
// first gap over 5 s, so a section that hung the page can be named at the
// next start. The worker keeps time on its own thread: a hung page cannot
// ping it, so it writes the record itself, as soon as the gap passes 5 s, and
// keeps it current until the pings come back (a page closed while hung is
// still named). A hidden page's timers are throttled to a minute or more, so
// while the page is hidden no gap counts.
const DB = 'quorvane-theme';
const STORE = 'html-stalls';
const KEY = 'last';
const PING_MS = 1000;
const STALL_MS = 5000;

export interface StallRecord {
  at: number;
  stalledMs: number;
  sections: string[];
}

export interface StallPing {
  sections?: string[];
  hidden?: boolean;
}

export interface StallWatch {
  /** a ping from the page */
  ping(message: StallPing, now: number): void;
  /** the worker's own clock */
  tick(now: number): void;
}

/**
 * The worker's judgement of the pings. It names nothing outside itself: its
 * text is put into the worker's source as it is.
 */
export function stallWatch(stallMs: number, save: (record: StallRecord) => void): StallWatch {
  let last = 0;
  let sections: string[] = [];
  let done = false;
  const judge = (now: number) => {
    if (last && !done && now - last > stallMs) save({ at: last, stalledMs: now - last, sections });
  };
  return {
    ping(message, now) {
      if (Array.isArray(message.sections)) sections = message.sections;
      judge(now);
      if (last && now - last > stallMs) done = true;
      last = message.hidden ? 0 : now;
    },
    tick(now) {
      judge(now);
    },
  };
}

const WORKER = `
function save(record) {
  const open = indexedDB.open(${JSON.stringify(DB)}, 1);
  open.onupgradeneeded = () => open.result.createObjectStore(${JSON.stringify(STORE)});
  open.onsuccess = () => { const tx = open.result.transaction(${JSON.stringify(STORE)}, 'readwrite'); tx.objectStore(${JSON.stringify(STORE)}).put(record, ${JSON.stringify(KEY)}); };
}
const watch = (${stallWatch.toString()})(${STALL_MS}, save);
onmessage = (e) => watch.ping(e.data || {}, Date.now());
setInterval(() => watch.tick(Date.now()), ${PING_MS});
`;

const mounted = new Map<string, number>();
let worker: Worker | null = null;
let timer: ReturnType<typeof setInterval> | null = null;

function ping(): void {
  worker?.postMessage({ sections: [...mounted.keys()], hidden: document.hidden });
}

/** Marks a section mounted; answers the function that unmounts it. */
export function guardSection(name: string): () => void {
  mounted.set(name, (mounted.get(name) ?? 0) + 1);
  if (!worker) {
    try {
      worker = new Worker(URL.createObjectURL(new Blob([WORKER], { type: 'text/javascript' })));
      timer = setInterval(ping, PING_MS);
      document.addEventListener('visibilitychange', ping);
      ping();
    } catch {
      worker = null; // no workers here: nothing is guarded
    }
  }
  return () => {
    const left = (mounted.get(name) ?? 1) - 1;
    if (left > 0) mounted.set(name, left);
    else mounted.delete(name);
    if (!mounted.size && worker) {
      if (timer) clearInterval(timer);
      document.removeEventListener('visibilitychange', ping);
      worker.terminate();
      worker = null;
      timer = null;
    }
  };
}

function withStore<T>(mode: IDBTransactionMode, run: (store: IDBObjectStore) => IDBRequest<T>): Promise<T | undefined> {
  return new Promise((resolve) => {
    try {
      const open = indexedDB.open(DB, 1);
      open.onupgradeneeded = () => open.result.createObjectStore(STORE);
      open.onerror = () => resolve(undefined);
      open.onsuccess = () => {
        const request = run(open.result.transaction(STORE, mode).objectStore(STORE));
        request.onsuccess = () => resolve(request.result);
        request.onerror = () => resolve(undefined);
      };
    } catch {
      resolve(undefined);
    }
  });
}

/** The stall noted at an earlier run, if any. */
export async function lastStall(): Promise<StallRecord | null> {
  const record = await withStore<StallRecord>('readonly', (s) => s.get(KEY) as IDBRequest<StallRecord>);
  return record ?? null;
}

/** Forgets the stall once it has been dealt with. */
export async function forgetStall(): Promise<void> {
  await withStore('readwrite', (s) => s.delete(KEY));
}

/** At start: names the section that hung the page last time, once. */
export async function reportLastStall(show: (title: string, text: string) => void): Promise<void> {
  const stall = await lastStall();
  if (!stall) return;
  const seconds = Math.round(stall.stalledMs / 1000);
  const named = stall.sections.length ? stall.sections.join(', ') : 'a framed section';
  show('A theme section stalled the page', `${named} held the page for ${seconds} s last time. Turn it off under Theme if it happens again.`);
  await forgetStall();
}
