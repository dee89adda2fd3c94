// The app's shortcuts, their default combos and the user's overrides (kept in
// the UI state "keybinding-overrides": shortcut id → combo). Pure, so the
// menu, the key handler and the settings page read one table.
import { EDITOR_KEYS } from '../../workspaces/code/editorKeys';

export type ShortcutId = 'explorer' | 'agent' | 'navigation' | 'plugins';

export interface Shortcut {
  id: ShortcutId;
  label: string;
  combo: string;
  /** only for accounts with the developer mark */
  dev?: boolean;
}

export const SHORTCUTS: Shortcut[] = [
  { id: 'explorer', label: 'Explorer panel', combo: 'Ctrl+B' },
  { id: 'agent', label: 'Agent panel', combo: 'Ctrl+Shift+A' },
  { id: 'navigation', label: 'Navigation', combo: 'Ctrl+Shift+G' },
  { id: 'plugins', label: 'Plugins', combo: 'Ctrl+Shift+E', dev: true },
];

export const OVERRIDES_KEY = 'keybinding-overrides';

const MODIFIER_KEYS = new Set(['Control', 'Shift', 'Alt', 'Meta', 'AltGraph', 'CapsLock']);

interface KeyLike {
  key: string;
  code?: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

function keyName(e: KeyLike): string {
  // The physical key names letters and digits, so Shift or a keyboard layout does not change the combo.
  if (e.code && /^Key[A-Z]$/.test(e.code)) return e.code.slice(3);
  if (e.code && /^Digit[0-9]$/.test(e.code)) return e.code.slice(5);
  if (e.key === ' ') return 'Space';
  return e.key.length === 1 ? e.key.toUpperCase() : e.key;
}

/** The combo a key press makes ("Ctrl+Shift+A"); null for a lone modifier. Cmd counts as Ctrl. */
export function comboOf(e: KeyLike): string | null {
  if (MODIFIER_KEYS.has(e.key)) return null;
  const parts: string[] = [];
  if (e.ctrlKey || e.metaKey) parts.push('Ctrl');
  if (e.altKey) parts.push('Alt');
  if (e.shiftKey) parts.push('Shift');
  parts.push(keyName(e));
  return parts.join('+');
}

/** A combo a shortcut may take: it needs Ctrl or Alt, or is a function key, so typing never fires one. */
export function usableCombo(combo: string): boolean {
  return /(^|\+)(Ctrl|Alt)\+/.test(combo) || /(^|\+)F([1-9]|1[0-2])$/.test(combo);
}

export function readOverrides(value: unknown): Partial<Record<ShortcutId, string>> {
  const out: Partial<Record<ShortcutId, string>> = {};
  if (!value || typeof value !== 'object' || Array.isArray(value)) return out;
  for (const s of SHORTCUTS) {
    const combo = (value as Record<string, unknown>)[s.id];
    if (typeof combo === 'string' && combo) out[s.id] = combo;
  }
  return out;
}

/** Every shortcut's combo with the overrides applied. */
export function bindings(overrides: unknown): Record<ShortcutId, string> {
  const o = readOverrides(overrides);
  return Object.fromEntries(SHORTCUTS.map((s) => [s.id, o[s.id] ?? s.combo])) as Record<ShortcutId, string>;
}

/** Who already has a combo: another shortcut, or a key of the file editor (which cannot move). */
export interface Holder {
  label: string;
  fixed: boolean;
}

/** The other shortcut or the file editor's key that already has this combo, if any. */
export function conflictOf(id: ShortcutId, combo: string, overrides: unknown): Holder | null {
  const now = bindings(overrides);
  const shortcut = SHORTCUTS.find((s) => s.id !== id && now[s.id] === combo);
  if (shortcut) return { label: shortcut.label, fixed: false };
  const key = EDITOR_KEYS.find((k) => k.combos?.includes(combo));
  return key ? { label: `${key.what} in the file editor`, fixed: true } : null;
}

/** The line that refuses a combo another holds. */
export function clashLine(combo: string, holder: Holder): string {
  return holder.fixed ? `${combo} is already ${holder.label}. Pick another.` : `${combo} is already ${holder.label}. Give ${holder.label} another combo first, or pick another.`;
}

/** The overrides after giving `id` this combo: back to the default drops the entry. */
export function withBinding(overrides: unknown, id: ShortcutId, combo: string | null): Partial<Record<ShortcutId, string>> {
  const next = { ...readOverrides(overrides) };
  const shortcut = SHORTCUTS.find((s) => s.id === id)!;
  if (combo === null || combo === shortcut.combo) delete next[id];
  else next[id] = combo;
  return next;
}
