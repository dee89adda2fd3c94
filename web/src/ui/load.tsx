// One read of the server for a studio surface, with the three states a user sees:
// loading, the answer (possibly empty) and the refusal in the server's own words.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { LoaderCircle, TriangleAlert } from 'lucide-react';
import './studio.css';

export type Loaded<T> = { state: 'loading' } | { state: 'ready'; value: T; reading?: boolean } | { state: 'failed'; error: string; last?: T };

export function failureText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

/**
 * The page's one helper for reads: reads on mount, when `deps` change and on
 * `reload()`, and at no other time (no retry, nothing on a timer or when an
 * answer grows old; a view that reads again after the server's stream
 * reconnects calls `reload` itself). With `inFront`, it reads again when the
 * window comes to the front (it gets the focus, or is shown again): what it
 * shows may have been changed from another window meanwhile, and the server
 * tells no one of that. A newer read aborts the one before, whose
 * answer is dropped. With `keep`, a read again shows the last answer, marked
 * `reading`, until the new one is in; with `keepOnFailure` as well, a failed
 * read again holds that answer as `last`. `reload` takes no arguments (it may be
 * an event handler); `reread(how)` hands `how` to that read alone (a refresh,
 * say) and settles once it has.
 */
export function useLoad<T, H = never>(
  read: (signal: AbortSignal, how?: H) => Promise<T>,
  deps: unknown[],
  options: { keep?: boolean; keepOnFailure?: boolean; inFront?: boolean } = {},
): [Loaded<T>, () => void, (how?: H) => Promise<void>] {
  const [loaded, setLoaded] = useState<Loaded<T>>({ state: 'loading' });
  const [round, setRound] = useState(0);
  const asked = useRef<{ how?: H; settled: (() => void)[] }>({ settled: [] });
  // eslint-disable-next-line react-hooks/exhaustive-deps -- the caller names the reader's inputs, as with useCallback's own list
  const run = useCallback(read, deps);
  useEffect(() => {
    const controller = new AbortController();
    const { how, settled } = asked.current;
    asked.current = { settled: [] };
    const done = () => settled.forEach((resolve) => resolve());
    setLoaded((now) => {
      const shown = now.state === 'ready' ? now.value : now.state === 'failed' ? now.last : undefined;
      return options.keep && shown !== undefined ? { state: 'ready', value: shown, reading: true } : { state: 'loading' };
    });
    run(controller.signal, how).then(
      (value) => {
        if (!controller.signal.aborted) setLoaded({ state: 'ready', value });
        done();
      },
      (e: unknown) => {
        if (!controller.signal.aborted)
          setLoaded((now) => (options.keepOnFailure && now.state === 'ready' ? { state: 'failed', error: failureText(e), last: now.value } : { state: 'failed', error: failureText(e) }));
        done();
      },
    );
    return () => controller.abort();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- `keep` is read when a read starts; a change of it alone starts none
  }, [run, round]);
  const reread = useCallback(
    (how?: H) =>
      new Promise<void>((resolve) => {
        asked.current.how = how;
        asked.current.settled.push(resolve);
        setRound((r) => r + 1);
      }),
    [],
  );
  const reload = useCallback(() => void reread(), [reread]);
  const inFront = options.inFront === true;
  useEffect(() => {
    if (!inFront) return;
    const shown = () => document.visibilityState === 'visible' && reload();
    window.addEventListener('focus', reload);
    document.addEventListener('visibilitychange', shown);
    return () => {
      window.removeEventListener('focus', reload);
      document.removeEventListener('visibilitychange', shown);
    };
  }, [inFront, reload]);
  return [loaded, reload, reread];
}

/** The answer a read holds (or, after a failure, the one it kept), or `empty`. */
export function loadedValue<T>(loaded: Loaded<T>, empty: T): T {
  return loaded.state === 'ready' ? loaded.value : loaded.state === 'failed' && loaded.last !== undefined ? loaded.last : empty;
}

/** Renders a read: a quiet spinner, the failure with a retry, the empty note, or the content. */
export function LoadView<T>({
  loaded,
  what,
  empty,
  isEmpty,
  retry,
  children,
}: {
  loaded: Loaded<T>;
  what: string;
  empty: ReactNode;
  isEmpty: (value: T) => boolean;
  retry: () => void;
  children: (value: T) => ReactNode;
}) {
  if (loaded.state === 'loading')
    return (
      <div className="studio-state" role="status" aria-label={`Loading ${what}`}>
        <LoaderCircle className="studio-spin" size={18} strokeWidth={1.5} aria-hidden="true" />
        <span>Loading {what}…</span>
      </div>
    );
  if (loaded.state === 'failed')
    return (
      <div className="studio-state studio-failed" role="alert">
        <TriangleAlert size={18} strokeWidth={1.5} aria-hidden="true" />
        <span>
          Could not load {what}: {loaded.error}
        </span>
        <button type="button" className="studio-button" onClick={retry}>
          Try again
        </button>
      </div>
    );
  if (isEmpty(loaded.value)) return <div className="studio-state studio-empty">{empty}</div>;
  return <>{children(loaded.value)}</>;
}

/** The frame every studio workspace shares: a title row with its actions, then the body. */
export function StudioFrame({ title, note, actions, children }: { title: string; note: ReactNode; actions?: ReactNode; children: ReactNode }) {
  return (
    <div className="studio">
      <header className="studio-head">
        <div>
          <h2>{title}</h2>
          <p>{note}</p>
        </div>
        {actions && <div className="studio-actions">{actions}</div>}
      </header>
      <div className="studio-body">{children}</div>
    </div>
  );
}

export function formatBytes(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1024 / 1024).toFixed(1)} MB`;
}
