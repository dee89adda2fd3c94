// Settings → Keybindings: every shortcut; a click records a new combo, which
// works at once and is kept in the UI state for the next start.
import { useEffect, useState } from 'react';
import { RotateCcw } from 'lucide-react';
import { appStore, takeUiState, useApp } from '../../services/app';
import { saveUiState } from '../../services/uiState';
import { accountStore } from '../../platform/account';
import { useStore } from 'zustand';
import { bindings, clashLine, comboOf, conflictOf, OVERRIDES_KEY, SHORTCUTS, usableCombo, withBinding, type ShortcutId } from '../shell/keybindings';
import { setRecordingShortcut } from '../shell/shortcuts';
import { OutcomeLine, type Outcome } from '../../ui/form';
import { EDITOR_KEYS } from '../../workspaces/code/editorKeys';

async function saveOverrides(next: Record<string, string>): Promise<void> {
  const before = appStore.getState().uiState[OVERRIDES_KEY];
  try {
    await saveUiState(OVERRIDES_KEY, next);
  } catch (e) {
    takeUiState(OVERRIDES_KEY, before);
    throw e;
  }
}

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
      saveOverrides(withBinding(overrides, recording, combo)).then(
        () => setOutcome({ tone: 'ok', text: `${label} is now ${combo} ✓` }),
        (err: Error) => setOutcome({ tone: 'error', text: `The combo was not saved: ${err.message}` }),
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
    saveOverrides(withBinding(overrides, id, null)).then(
      () => setOutcome({ tone: 'ok', text: 'Back to its default ✓' }),
      (err: Error) => setOutcome({ tone: 'error', text: `The combo was not saved: ${err.message}` }),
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
