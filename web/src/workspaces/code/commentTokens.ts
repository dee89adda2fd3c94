// How a line is commented in a file the editor has no grammar for, so that
// Ctrl+/ (toggle comment) works there too: read from the file's name.
// DOM-free, so the unit tests read it as the editor does.
import { isMakefile } from './makefiles';

export interface CommentTokens {
  line?: string;
  block?: { open: string; close: string };
}

const SLASHES: CommentTokens = { line: '//', block: { open: '/*', close: '*/' } };
const HASH: CommentTokens = { line: '#' };
const DASHES: CommentTokens = { line: '--' };
const SEMICOLON: CommentTokens = { line: ';' };
const PERCENT: CommentTokens = { line: '%' };

const BY_EXTENSION: Record<string, CommentTokens> = {
  ...Object.fromEntries(
    ['go', 'java', 'cs', 'kt', 'kts', 'swift', 'scala', 'sc', 'dart', 'groovy', 'gradle', 'proto', 'php', 'm', 'mm', 'zig', 'v', 'sv', 'glsl', 'hlsl', 'sol'].map((e) => [e, SLASHES]),
  ),
  ...Object.fromEntries(
    [
      'sh',
      'bash',
      'zsh',
      'fish',
      'yaml',
      'yml',
      'toml',
      'rb',
      'pl',
      'pm',
      'r',
      'ps1',
      'cmake',
      'mk',
      'mak',
      'tf',
      'nix',
      'ex',
      'exs',
      'jl',
      'cr',
      'coffee',
      'properties',
      'conf',
      'dockerfile',
      'gitignore',
      'env',
    ].map((e) => [e, HASH]),
  ),
  ...Object.fromEntries(['sql', 'lua', 'hs', 'elm', 'ada', 'adb', 'ads'].map((e) => [e, DASHES])),
  ...Object.fromEntries(['clj', 'cljs', 'el', 'lisp', 'scm', 'rkt', 'ini', 'asm', 's'].map((e) => [e, SEMICOLON])),
  ...Object.fromEntries(['erl', 'hrl', 'tex', 'sty'].map((e) => [e, PERCENT])),
};

const BY_NAME: Record<string, CommentTokens> = {
  Makefile: HASH,
  makefile: HASH,
  GNUmakefile: HASH,
  Dockerfile: HASH,
  'CMakeLists.txt': HASH,
  Gemfile: HASH,
  Rakefile: HASH,
  '.gitignore': HASH,
  '.dockerignore': HASH,
  '.env': HASH,
};

/** The comment tokens of a file by its name; null when the name says nothing. */
export function commentTokensFor(path: string): CommentTokens | null {
  const name = path.slice(path.lastIndexOf('/') + 1);
  const named = BY_NAME[name];
  if (named) return named;
  if (isMakefile(name)) return HASH;
  const dot = name.lastIndexOf('.');
  if (dot <= 0) return null;
  return BY_EXTENSION[name.slice(dot + 1).toLowerCase()] ?? null;
}
