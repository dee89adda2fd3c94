// Which files are makefiles, by their name: `Makefile`, `GNUmakefile` and
// the names made from them (automake's `Makefile.am`, configure's
// `Makefile.in`, a platform's `makefile.linux`), and the included ones
// (`.mk`, `.mak`, `.make`). A name made from one whose extension is that
// of another language (cargo-make's `Makefile.toml`) is of that language.
// DOM-free, so the unit tests read it as the editor does.

const MAKEFILE_NAME = /^(?:GNUmakefile|[Mm]akefile)(?:\.[\w.-]+)?$/;
const MAKEFILE_EXTENSION = /.\.(?:mk|mak|make)$/;
const OTHER_LANGUAGE = /\.(?:toml|json|ya?ml|py|[cm]?[jt]sx?|md|txt|sh|bat|cmd|ps1)$/i;

/** Whether the file at `path` is a makefile, whose recipe lines begin with a tab. */
export function isMakefile(path: string): boolean {
  const name = path.slice(path.lastIndexOf('/') + 1);
  return MAKEFILE_EXTENSION.test(name) || (MAKEFILE_NAME.test(name) && !OTHER_LANGUAGE.test(name));
}

// The directives of make: a line opening with one is no rule, whatever colons it holds (`vpath %.c src:lib`).
const DIRECTIVE = /^(?:-?include|sinclude|-?load|ifn?eq|ifn?def|else|endif|define|endef|undefine|override|export|unexport|private|vpath)(?=\s|$)/;
// An assignment's operator: `=`, `:=`, `::=`, `:::=`, `+=`, `?=`, `!=`.
const ASSIGNMENT = /^(?::{1,3}|[+?!])?=/;
// What a target-specific variable's line may say before the variable.
const MODIFIERS = /^(?:(?:export|override|private|unexport)\s+)*/;
// The special targets make runs no recipe for: their lines say something of the other targets.
const NO_RECIPE = new Set([
  '.PHONY',
  '.SUFFIXES',
  '.PRECIOUS',
  '.INTERMEDIATE',
  '.NOTINTERMEDIATE',
  '.SECONDARY',
  '.SECONDEXPANSION',
  '.DELETE_ON_ERROR',
  '.IGNORE',
  '.LOW_RESOLUTION_TIME',
  '.SILENT',
  '.EXPORT_ALL_VARIABLES',
  '.NOTPARALLEL',
  '.ONESHELL',
  '.POSIX',
  '.WAIT',
]);

/** Past the reference `$(…)`, `${…}` or `$x` at `at`: make reads no colon or `=` inside one. */
function referenceEnd(text: string, at: number): number {
  const open = text[at + 1];
  const close = open === '(' ? ')' : open === '{' ? '}' : null;
  if (!close) return at + 2;
  let depth = 0;
  for (let i = at + 1; i < text.length; i++) {
    if (text[i] === open) depth++;
    else if (text[i] === close && --depth === 0) return i + 1;
  }
  return text.length;
}

/**
 * Whether make reads `text` as a variable's assignment: a name (references
 * in it too) and an operator, spaces between them or not. A colon of no
 * operator, or a word after a space, makes it none (`a:b = c`, `a b = c:d`).
 */
function assigns(text: string): boolean {
  let spaced = false;
  for (let i = 0; i < text.length;) {
    const c = text[i]!;
    if (c === '#') return false;
    if (c === '\\') i += 2;
    else if (c === '$') i = referenceEnd(text, i);
    else if (/\s/.test(c)) {
      spaced = true;
      i++;
    } else if (ASSIGNMENT.test(text.slice(i))) return true;
    else if (c === ':' || spaced) return false;
    else i++;
  }
  return false;
}

/** Where the colon of a rule's line is (not one escaped, in a reference or in a comment); null when it has none. */
function ruleColon(text: string): number | null {
  for (let i = 0; i < text.length;) {
    const c = text[i]!;
    if (c === '#') return null;
    if (c === ':') return i;
    i = c === '\\' ? i + 2 : c === '$' ? referenceEnd(text, i) : i + 1;
  }
  return null;
}

/**
 * Whether a makefile's line (its continued lines joined) is a rule's that a
 * recipe follows, read as make reads it: a target and a colon (`all: main.o`,
 * `%.o: %.c`, `$(OBJS): %.o: %.c`, `clean::`), not a variable's assignment
 * (`CC := gcc`, `X = a:b`), a target's variable (`debug: CFLAGS += -g`), a
 * directive, a comment, a recipe's own line or a special target's that runs
 * nothing (`.PHONY: all`).
 */
export function opensRecipe(line: string): boolean {
  if (line.startsWith('\t')) return false;
  const text = line.trimStart();
  if (DIRECTIVE.test(text) || assigns(text)) return false;
  const colon = ruleColon(text);
  if (colon === null) return false;
  const targets = text.slice(0, colon).trim().split(/\s+/);
  if (targets.every((target) => NO_RECIPE.has(target))) return false;
  const rest = text.slice(colon).replace(/^:+/, '').trimStart();
  return !assigns(rest.replace(MODIFIERS, ''));
}
