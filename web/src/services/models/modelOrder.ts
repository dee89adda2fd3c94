// How the model pickers name and order the models: the one-string id that
// tasks, flows and favourites use, and favourites first.
import type { ModelChoice } from './choice';

/** The provider of custom models in the list and in turn requests. */
export const CUSTOM_PROVIDER = 'openai_compatible';

/**
 * The one-string form of a choice: "claude_code:sonnet",
 * "openrouter:openai/gpt-4o", or a custom model's own id.
 */
export function flatModelId(choice: { provider: string; id: string }): string {
  return choice.provider === CUSTOM_PROVIDER ? choice.id : `${choice.provider}:${choice.id}`;
}

/** Favourites first (in the user's order, marked), then the rest as they came. */
export function orderByFavourites(list: ModelChoice[], favourites: string[]): ModelChoice[] {
  const rank = new Map(favourites.map((id, i) => [id, i]));
  const plain = list.map(({ favourite: _f, ...m }) => m);
  const favs = plain.filter((m) => rank.has(flatModelId(m))).sort((a, b) => rank.get(flatModelId(a))! - rank.get(flatModelId(b))!);
  return [...favs.map((m) => ({ ...m, favourite: true })), ...plain.filter((m) => !rank.has(flatModelId(m)))];
}
