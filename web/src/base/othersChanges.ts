// An edit saved whole, made from a form opened on an earlier read: the
// fields changed in the form go as typed, and every other field as it is
// stored now, so that what another window saved meanwhile is not written
// back to what this form read.
import { sameJson } from './json';

/** `here` with each field it holds as `read` had it taken from `stored` instead. */
export function withOthersChanges<T extends object>(read: T, here: T, stored: T | null | undefined): T {
  if (!stored) return here; // gone meanwhile: the save says so
  const out = { ...here };
  for (const key of Object.keys(read) as (keyof T)[]) if (sameJson(here[key], read[key]) && stored[key] !== undefined) out[key] = stored[key];
  return out;
}

/** A value of named entries; `entriesOf` takes anything else (none, a list, a text) as no entries. */
export type Entries = Record<string, unknown>;
export const entriesOf = (v: unknown): Entries => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Entries) : {});

/**
 * A value of named entries (the colour overrides, a wallpaper per region)
 * changed here from `read` to `here`, saved whole: the entries as `stored`
 * holds them now, with each one this window added, changed or took out as
 * it has it here.
 */
export function withOthersEntries(read: Entries, here: Entries, stored: Entries | null | undefined): Entries {
  const out: Entries = { ...(stored ?? {}) };
  for (const key of new Set([...Object.keys(read), ...Object.keys(here)])) {
    if (sameJson(here[key], read[key])) continue;
    if (here[key] === undefined) delete out[key];
    else out[key] = here[key];
  }
  return out;
}
