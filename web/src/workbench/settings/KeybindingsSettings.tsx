// Settings → Keybindings: every shortcut; a click records a new combo, which
// works at once and is kept in the UI state for the next start.
import { useEffect, useState } from 'react';
import { RotateCcw } from 'lucide-react';
import { useApp } from '../../services/app';
import { changeUiState } from '../../services/uiState';
import { accountStore } from '../../platform/account';
import { useStore } from 'zustand';
import { bindings, clashLine, comboOf, conflictOf, OVERRIDES_KEY, SHORTCUTS, usableCombo, withBinding, type ShortcutId } from '../shell/keybindings';
import { setRecordingShortcut } from '../shell/shortcuts';
import { OutcomeLine, type Outcome } from '../../ui/form';
import { EDITOR_KEYS } from '../../workspaces/code/editorKeys';

/** A combo another shortcut holds in the stored bindings: its line is the whole message. */
class Clash extends Error {}

/**
 * Gives one shortcut a combo (null: its default) in the bindings as stored,
 * which another window may have changed since this one read them; a combo
 * held there is refused with its clash line.
 */
function saveBinding(id: ShortcutId, combo: string | null): Promise<unknown> {
  return changeUiState(OVERRIDES_KEY, (stored) => {
    const wanted = combo ?? SHORTCUTS.find((s) => s.id === id)!.combo;
    const clash = conflictOf(id, wanted, stored);
    if (clash) throw new Clash(clashLine(wanted, clash));
    return withBinding(stored, id, combo);
  });
}

const notSaved = (err: Error): Outcome => ({ tone: 'error', text: err instanceof Clash ? err.message : `The combo was not saved: ${err.message}` });

export function KeybindingsSettings(_props: { tab: string | null }) {
  const overrides = useApp((s) => s.uiState[OVERRIDES_KEY]);
  const dev = useStore(accountStore, (s) => s.user?.is_quorvane_dev === true);
  const [recording, setRecording] = useState<ShortcutId | null>(null);
  const [outcome, setOutcome] = useState<Outcome>(null);
  const now = bindings(overrides);
  useEffect(() => {
    if (!recording) return;
    setRecordingShortcut(true);
    const onKey = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      if (e.key === 'Escape') {
        setRecording(null);
        setOutcome(null);
        return;
      }
      const combo = comboOf(e);
      if (!combo) return;
      const label = SHORTCUTS.find((s) => s.id === recording)!.label;
      if (!usableCombo(combo)) {
        setOutcome({ tone: 'error', text: `${combo} would fire while typing: use Ctrl or Alt with a key, or a function key.` });
        return;
      }
      const clash = conflictOf(recording, combo, overrides);
      if (clash) {
        setOutcome({ tone: 'error', text: clashLine(combo, clash) });
        return;
      }
      setRecording(null);
      saveBinding(recording, combo).then(
        () => setOutcome({ tone: 'ok', text: `${label} is now ${combo} ✓` }),
        (err: Error) => setOutcome(notSaved(err)),
      );
    };
    window.addEventListener('keydown', onKey, true);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      setRecordingShortcut(false);
    };
  }, [recording, overrides]);
  const reset = (id: ShortcutId) => {
    // the default may have been given to another shortcut meanwhile
    const combo = SHORTCUTS.find((s) => s.id === id)!.combo;
    const clash = conflictOf(id, combo, overrides);
    if (clash) {
      setOutcome({ tone: 'error', text: clashLine(combo, clash) });
      return;
    }
    saveBinding(id, null).then(
      () => setOutcome({ tone: 'ok', text: 'Back to its default ✓' }),
      (err: Error) => setOutcome(notSaved(err)),
    );
  };
  return (
    <>
      <div className="set-list" role="list" aria-label="Shortcuts">
        {SHORTCUTS.filter((s) => dev || !s.dev).map((s) => (
          <div key={s.id} className="set-row" role="listitem" aria-label={s.label}>
            <div className="set-row-text">
              <div className="set-row-title">{s.label}</div>
              {now[s.id] !== s.combo && <div className="set-row-note">Default {s.combo}</div>}
            </div>
            <div className="set-row-controls">
              <button type="button" className={`kbd${recording === s.id ? ' recording' : ''}`} aria-label={`Combo of ${s.label}`} onClick={() => setRecording(recording === s.id ? null : s.id)}>
                {recording === s.id ? 'Press a combo…' : now[s.id]}
              </button>
              <button type="button" className="icon-button" aria-label={`Reset ${s.label}`} title="Back to the default" disabled={now[s.id] === s.combo} onClick={() => reset(s.id)}>
                <RotateCcw size={13} />
              </button>
            </div>
          </div>
        ))}
      </div>
      {recording && <p className="set-row-note">Press the new combo; Escape keeps the old one.</p>}
      <OutcomeLine outcome={outcome} />
      <h3>File editor</h3>
      <div className="set-list" role="list" aria-label="File editor keys">
        {EDITOR_KEYS.map((k) => (
          <div key={k.what} className="set-row" role="listitem" aria-label={k.what}>
            <div className="set-row-text">
              <div className="set-row-title">{k.what}</div>
            </div>
            <div className="set-row-controls">
              <span className="kbd fixed">{k.keys}</span>
            </div>
          </div>
        ))}
      </div>
    </>
  );
}
