// Recent projects that the menu would name alike (two clones of one folder
// name, or two projects given one label) are told apart by where they are.

/**
 * For each entry whose name another entry shares: the shortest end of its
 * path that no other entry of that name has ("…/work/app" beside
 * "…/old/app"), or the whole path when no shorter end will do.
 */
export function whereNamesakesAre<T extends { path: string }>(entries: T[], name: (entry: T) => string): Map<string, string> {
  const byName = new Map<string, T[]>();
  for (const entry of entries) byName.set(name(entry), [...(byName.get(name(entry)) ?? []), entry]);
  const told = new Map<string, string>();
  for (const group of byName.values()) {
    if (group.length < 2) continue;
    const parts = group.map((e) => e.path.split('/').filter(Boolean));
    const longest = Math.max(...parts.map((p) => p.length));
    let take = 1;
    while (take < longest && new Set(parts.map((p) => p.slice(-take).join('/'))).size < group.length) take += 1;
    group.forEach((entry, i) => {
      const own = parts[i]!;
      told.set(entry.path, take >= own.length ? entry.path : `…/${own.slice(-take).join('/')}`);
    });
  }
  return told;
}
