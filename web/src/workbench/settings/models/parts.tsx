// Pieces every group of Settings → Models shares: the refusal's words, a
// group's frame, the key field that shows the vendor's verdict.
import { useState, type ReactNode } from 'react';
import { KeyRound } from 'lucide-react';

/** The refusal's own sentence (the server passes the vendor's words on). */
export function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export function Group({ title, description, children, label }: { title: string; description?: ReactNode; children: ReactNode; label?: string }) {
  return (
    <section className="models-group" aria-label={label ?? title}>
      <h3 className="models-group-title">{title}</h3>
      {description && <p className="models-group-description">{description}</p>}
      <div className="models-list">{children}</div>
    </section>
  );
}

/** A row's read state: loading, the refusal, or an empty list, in one calm line. */
export function ReadNote({ children, error }: { children: ReactNode; error?: boolean }) {
  return (
    <div className={`models-note${error ? ' models-note-error' : ''}`} role={error ? 'alert' : undefined}>
      {children}
    </div>
  );
}

/**
 * A key field: the key is typed, sent once and forgotten; what is kept is
 * shown only as its hint. `save` answers when the vendor accepted it.
 */
export function KeyField({ name, set, save, saveLabel }: { name: string; set: boolean; save: (key: string) => Promise<void>; saveLabel?: string }) {
  const [key, setKey] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const submit = async () => {
    if (!key.trim()) {
      setError(`Paste your ${name} key first.`);
      return;
    }
    setBusy(true);
    setError(null);
    try {
      await save(key);
      setKey('');
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="key-field">
      <form
        className="key-field-row"
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        <KeyRound size={13} aria-hidden="true" className="key-field-icon" />
        <input
          className="field-look"
          type="password"
          aria-label={`${name} API key`}
          placeholder={set ? 'Paste a new key to replace the kept one' : `Paste your ${name} API key`}
          value={key}
          autoComplete="off"
          spellCheck={false}
          onChange={(e) => setKey(e.target.value)}
          disabled={busy}
        />
        <button type="submit" className="text-button primary" disabled={busy}>
          {busy ? 'Checking the key…' : (saveLabel ?? (set ? 'Replace key' : 'Connect'))}
        </button>
      </form>
      {error && (
        <div className="key-field-error" role="alert">
          {error}
        </div>
      )}
    </div>
  );
}

/** A moment as the rows say it: "19 Dec 2026, 14:05". Seconds and milliseconds both read. */
export function when(at: number | null | undefined): string | null {
  if (!at) return null;
  const ms = at < 1e12 ? at * 1000 : at;
  return new Date(ms).toLocaleString([], { day: 'numeric', month: 'short', year: 'numeric', hour: '2-digit', minute: '2-digit' });
}

/** A row's action: runs it, tells the row it changed, or keeps the refusal to show. */
export function useRowAction(changed: () => void): { error: string | null; run: (action: () => Promise<unknown>) => Promise<void> } {
  const [error, setError] = useState<string | null>(null);
  const run = async (action: () => Promise<unknown>) => {
    setError(null);
    try {
      await action();
      changed();
    } catch (e) {
      setError(errorText(e));
    }
  };
  return { error, run };
}

/** "Connected" with the kept key's hint (and since when), or "Not connected". */
export function ConnectionState({ on, hint, since }: { on: boolean; hint?: string; since?: string | null }) {
  return (
    <div className={`models-state${on ? ' on' : ''}`}>
      {on ? (
        <>
          Connected <span className="models-hint">{hint}</span>
          {since && <span className="models-since">since {since}</span>}
        </>
      ) : (
        'Not connected'
      )}
    </div>
  );
}
