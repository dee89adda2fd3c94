// What an agent may paint on the theme besides its colours: the nine code
// colours and the two fonts, all as CSS custom properties, so the painter,
// the theme cache and theme files carry them like any other colour.

/** The code colours, each the custom property "--code-{name}" that the editor's highlighting reads. */
export const SYNTAX_COLOURS = ['keyword', 'string', 'number', 'comment', 'function', 'type', 'property', 'punctuation', 'variable'] as const;

/** The interface font and the code font (the editor, terminals and code in messages). */
export const FONT_VARS: Record<string, string> = {
  ui: '--font-ui',
  interface: '--font-ui',
  code: '--font-mono',
  editor: '--font-mono',
  mono: '--font-mono',
};

const UNSAFE = /[;{}<>\\]|url\s*\(|expression\s*\(/i;

type Obj = Record<string, unknown>;
const obj = (v: unknown): Obj => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Obj) : {});

function syntaxVar(key: string): string | null {
  const name = key.startsWith('--code-') ? key.slice('--code-'.length) : key;
  return (SYNTAX_COLOURS as readonly string[]).includes(name) ? `--code-${name}` : null;
}

/**
 * The custom properties that `colors`, `syntax` and `fonts` of an apply set,
 * and what to fix when some are wrong (then nothing should be painted).
 */
export function themeEdits(input: Obj): { vars: Record<string, string>; fix: string[] } {
  const vars: Record<string, string> = {};
  const fix: string[] = [];
  const value = (where: string, v: unknown, max: number): string | null => {
    if (typeof v !== 'string' || !v.trim() || v.length > max || UNSAFE.test(v)) {
      fix.push(`${where}: a plain CSS value of at most ${max} characters, not ${JSON.stringify(v)}`);
      return null;
    }
    return v.trim();
  };
  for (const [k, v] of Object.entries(obj(input.colors))) {
    if (!k.startsWith('--')) {
      fix.push(`colors keys are CSS variables (--name); got "${k}"`);
      continue;
    }
    const c = value(k, v, 100);
    if (c !== null) vars[k] = c;
  }
  for (const [k, v] of Object.entries(obj(input.syntax))) {
    const name = syntaxVar(k);
    if (!name) {
      fix.push(`syntax keys are the code colours ${SYNTAX_COLOURS.join(', ')}; got "${k}"`);
      continue;
    }
    const c = value(`syntax.${k}`, v, 100);
    if (c !== null) vars[name] = c;
  }
  for (const [k, v] of Object.entries(obj(input.fonts))) {
    const name = FONT_VARS[k];
    if (!name) {
      fix.push(`fonts keys are ui and code; got "${k}"`);
      continue;
    }
    const f = value(`fonts.${k}`, v, 200);
    if (f !== null) vars[name] = f;
  }
  return { vars, fix };
}
