// The unwrap's engine and whether the checker lies on the model, as the user
// left them in a scene tab: kept in this window's session storage, so that a
// reload finds the tab as it was.
import { readStorage, writeStorage } from '../../platform/storage';

export type Engine = 'atlas' | 'uv';

export interface UnwrapChoice {
  engine: Engine;
  checker: boolean;
}

const FIRST: UnwrapChoice = { engine: 'atlas', checker: true };
const keyOf = (tab: string) => `quorvane.three-d.unwrap:${tab}`;

/** The tab's kept choice; the first one (the atlas, the checker on) where none is kept or it cannot be read. */
export function readUnwrapChoice(tab: string): UnwrapChoice {
  try {
    const kept = JSON.parse(readStorage('session', keyOf(tab)) ?? 'null') as Partial<UnwrapChoice> | null;
    return {
      engine: kept?.engine === 'uv' || kept?.engine === 'atlas' ? kept.engine : FIRST.engine,
      checker: typeof kept?.checker === 'boolean' ? kept.checker : FIRST.checker,
    };
  } catch {
    return FIRST;
  }
}

export function keepUnwrapChoice(tab: string, choice: UnwrapChoice): void {
  writeStorage('session', keyOf(tab), JSON.stringify(choice));
}
