// One read of the server for a studio surface, with the three states a user sees:
// loading, the answer (possibly empty) and the refusal in the server's own words.
import { useCallback, useEffect, useState, type ReactNode } from 'react';
import { LoaderCircle, TriangleAlert } from 'lucide-react';
import './studio.css';

export type Loaded<T> = { state: 'loading' } | { state: 'ready'; value: T } | { state: 'failed'; error: string };

export function failureText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

/**
 * Reads on mount and on `reload()`; an answer that arrives after a newer read began is dropped.
 * With `keep`, a read again shows the last answer until the new one is in.
 */
export function useLoad<T>(read: (signal: AbortSignal) => Promise<T>, deps: unknown[], options: { keep?: boolean } = {}): [Loaded<T>, () => void] {
  const [loaded, setLoaded] = useState<Loaded<T>>({ state: 'loading' });
  const [round, setRound] = useState(0);
  // eslint-disable-next-line react-hooks/exhaustive-deps -- the caller names the reader's inputs, as with useCallback's own list
  const run = useCallback(read, deps);
  useEffect(() => {
    const controller = new AbortController();
    setLoaded((now) => (options.keep && now.state === 'ready' ? now : { state: 'loading' }));
    run(controller.signal).then(
      (value) => !controller.signal.aborted && setLoaded({ state: 'ready', value }),
      (e: unknown) => !controller.signal.aborted && setLoaded({ state: 'failed', error: failureText(e) }),
    );
    return () => controller.abort();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- `keep` is read when a read starts; a change of it alone starts none
  }, [run, round]);
  return [loaded, useCallback(() => setRound((r) => r + 1), [])];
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
