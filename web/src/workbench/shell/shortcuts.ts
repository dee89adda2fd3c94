import { useEffect } from 'react';
import { accountStore } from '../../platform/account';
import { appStore } from '../../services/app';
import { openSurface, togglePanel } from '../../services/actions';
import { focusSettings } from '../../services/settingsSections';
import { bindings, comboOf, OVERRIDES_KEY, type ShortcutId } from './keybindings';

const ACTIONS: Record<ShortcutId, () => void> = {
  explorer: () => togglePanel('explorer'),
  agent: () => togglePanel('agent'),
  navigation: () => togglePanel('navigation'),
  plugins: () => {
    if (accountStore.getState().user?.is_quorvane_dev !== true) return;
    focusSettings('Plugins');
    openSurface('settings');
  },
};

/** Set while Settings → Keybindings records a combo, so the press is not also run. */
let recording = false;
export function setRecordingShortcut(on: boolean): void {
  recording = on;
}

/** The app's keyboard shortcuts, read from the current bindings at every press so a new combo works at once. */
export function useShortcuts(): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (recording) return;
      const combo = comboOf(e);
      if (!combo) return;
      const now = bindings(appStore.getState().uiState[OVERRIDES_KEY]);
      const id = (Object.keys(now) as ShortcutId[]).find((k) => now[k] === combo);
      if (!id) return;
      e.preventDefault();
      ACTIONS[id]();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}

/** Runs a shortcut's action, as a menu item does. */
export function runShortcut(id: ShortcutId): void {
  ACTIONS[id]();
}

/** The combo a menu shows beside a shortcut's item. */
export function shortcutLabel(id: ShortcutId): string {
  return bindings(appStore.getState().uiState[OVERRIDES_KEY])[id];
}
