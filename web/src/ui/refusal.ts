// Which field of a form a refusal of the server is about.

/**
 * The field a refusal is about. The server's sentences start with the member
 * they concern ("url must start with …", "parameter 'city': …",
 * "missing field `url`", "'a': stdio transport requires a command"), so the
 * first field whose name the sentence leads with, or quotes, gets it.
 */
export function refusalField(message: string, fields: readonly string[]): string | null {
  const text = message.trim().toLowerCase();
  for (const field of fields) {
    const f = field.toLowerCase();
    if (text.startsWith(`${f} `) || text.startsWith(`${f}:`) || text.includes(`\`${f}\``) || text.includes(`field ${f}`)) return field;
  }
  const words = new Set(text.split(/[^a-z0-9_]+/));
  for (const field of fields) if (words.has(field.toLowerCase())) return field;
  return null;
}
