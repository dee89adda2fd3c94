import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bufferDiff as lineDiff } from '../../src/base/lineDiff';
import { literalPattern } from '../../src/workspaces/code/pattern';

const signs = (a: string, b: string) => lineDiff(a, b).map((l) => `${l.kind === 'same' ? ' ' : l.kind === 'added' ? '+' : '-'}${l.text}`);

test('the line diff keeps common lines and marks the rest', () => {
  const cases: [string, string, string, string[]][] = [
    ['an appended line', 'a\nb\n', 'a\nb\nc\n', [' a', ' b', '+c', ' ']],
    ['a changed middle', 'a\nb\nc', 'a\nB\nc', [' a', '-b', '+B', ' c']],
    ['a removed line', 'a\nb\nc', 'a\nc', [' a', '-b', ' c']],
    ['equal texts', 'x\ny', 'x\ny', [' x', ' y']],
    ['all new', '', 'n', ['-', '+n']],
    ['moved lines', 'a\nb\nc\nd', 'c\nd\na\nb', ['-a', '-b', ' c', ' d', '+a', '+b']],
  ];
  for (const [what, a, b, want] of cases) assert.deepEqual(signs(a, b), want, what);
});

test('a literal pattern matches exactly its own text', () => {
  for (const text of ['return a + b', 'f(x) [0] {1}', 'a.b*c?d^e$f|g\\h', '/path/to-file', 'SECRET_KEY']) {
    const re = new RegExp(literalPattern(text));
    assert.ok(re.test(`before ${text} after`), text);
    assert.equal(`…${text}…`.match(re)?.[0], text);
  }
  assert.ok(!new RegExp(literalPattern('a.c')).test('abc'));
});
