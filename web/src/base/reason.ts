/** What a failure says to the user: the server's refusal sentence, else the error's own message. */
export function reason(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}
