// Reading a studio tool's input.

/** A text member of the input, trimmed; "" when absent or not text. */
export const text = (input: Record<string, unknown>, key: string): string => (typeof input[key] === 'string' ? (input[key] as string).trim() : '');
