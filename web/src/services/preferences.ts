// The preferences: the page's copy changes at once, the server keeps them
// (every write carries the page's origin tag, so its echo is ignored).
import { readPreferenceSchema, writePreference, writePreferences, type PreferenceDefinition } from '../platform/api/userState';
import { takePreferences } from './app';
import { tryWrite } from './failures';
import { preferencesWritten } from './editorSettings';

export type { PreferenceDefinition };

/** Sets one preference and waits for the server; a refusal is the caller's to show. */
export async function savePreference(key: string, value: unknown): Promise<void> {
  takePreferences({ [key]: value });
  preferencesWritten([key]);
  await writePreference(key, value);
}

/** Sets one preference; a failed write shows the card "{what} was not saved" with Retry. */
export function keepPreference(key: string, value: unknown, what = 'The setting'): void {
  takePreferences({ [key]: value });
  preferencesWritten([key]);
  void tryWrite(`preference-${key}`, what, () => writePreference(key, value));
}

/** Sets several preferences and waits for the server. */
export async function savePreferences(values: Record<string, unknown>): Promise<void> {
  takePreferences(values);
  preferencesWritten(Object.keys(values));
  await writePreferences(values);
}

/** Writes values the page already shows (a draft kept as it is). */
export function storePreferences(values: Record<string, unknown>): Promise<void> {
  preferencesWritten(Object.keys(values));
  return writePreferences(values);
}

let schema: Promise<PreferenceDefinition[]> | null = null;

/** The preference schema, read once per page load (again after a failed read). */
export function preferenceSchema(): Promise<PreferenceDefinition[]> {
  schema ??= readPreferenceSchema().then(
    (rows) => (Array.isArray(rows) ? rows : []),
    (error: unknown) => {
      schema = null;
      throw error;
    },
  );
  return schema;
}
