// How the page reads the account's words: whether a refusal asks for a
// sign-in, and what the privacy settings let leave the machine.

/** Whether a refusal asks the user to sign in to their Quorvane account (Claude Code's own sign-in is another). */
export function asksForSignIn(text: string | null | undefined): boolean {
  return !!text && /\bsign(ed)? (in|out)\b/i.test(text) && !/claude code/i.test(text);
}

export interface Privacy {
  localOnly: boolean;
  quorvane_memory: boolean;
  /** conversation backup on the account */
  backup: boolean;
}

/** The switches as the rule reads them: local only unless the settings turn it off and turn on memory or backup. */
export function privacyOf(settings: Record<string, unknown>): Privacy {
  const memory = settings.quorvane_memory === true;
  const backup = settings.backup === true;
  return { localOnly: !(settings.localOnly === false && (memory || backup)), quorvane_memory: memory, backup };
}

/** The settings one switch's change asks for: memory or backup on lets it leave; keeping everything here turns both off. */
export function privacyChange(now: Privacy, change: Partial<Privacy>): Privacy {
  if (change.localOnly === true) return { localOnly: true, quorvane_memory: false, backup: false };
  const next = { ...now, ...change };
  if (change.quorvane_memory || change.backup) next.localOnly = false;
  if (!next.quorvane_memory && !next.backup) next.localOnly = true;
  return next;
}
