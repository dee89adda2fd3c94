import { test } from 'node:test';
import assert from 'node:assert/strict';
import { matchFile, rankFiles } from '../../src/workspaces/code/fileMatch';

const PROJECT = [
  'src/flask/__init__.py',
  'src/flask/app.py',
  'src/flask/helpers.py',
  'src/flask/debughelpers.py',
  'src/flask/sessions.py',
  'src/flask/sansio/app.py',
  'tests/test_helpers.py',
  'tests/test_apps/helloworld/hello.py',
  'docs/walk-notes.md',
  'notes.md',
  'README.md',
  'src/progress.py',
  'src/greet.py',
  'view/index.js',
  'src/views.py',
  'src/components/FileFinder.tsx',
];

const first = (typed: string, recent: string[] = []) => rankFiles(typed, PROJECT, { recent })[0]?.path ?? null;
const order = (typed: string, recent: string[] = []) => rankFiles(typed, PROJECT, { recent }).map((m) => m.path);

test('what the typed text opens with Enter: the first row', () => {
  const cases: [string, string, string | null][] = [
    ['a name without its extension beats longer namesakes', 'helpers', 'src/flask/helpers.py'],
    ['a whole file name beats a longer name ending the same', 'notes.md', 'notes.md'],
    ['a missing letter', 'sesions', 'src/flask/sessions.py'],
    ['letters along the path, a folder and a name', 'fl/app', 'src/flask/app.py'],
    ['two letters swapped', 'hlepers', 'src/flask/helpers.py'],
    ['one wrong letter', 'helpirs', 'src/flask/helpers.py'],
    ['one letter too many', 'sessionns', 'src/flask/sessions.py'],
    ['case is not asked for', 'ReadMe', 'README.md'],
    ['the end of a path, exactly', 'sansio/app.py', 'src/flask/sansio/app.py'],
    ['the end of a path without the extension', 'flask/app', 'src/flask/app.py'],
    ['a prefix beats letters in the middle of a word', 'gre', 'src/greet.py'],
    ['word starts: camel case', 'ff', 'src/components/FileFinder.tsx'],
    ['spaces are ignored', 'debug helpers', 'src/flask/debughelpers.py'],
    ['a name match beats a path-only match', 'view', 'src/views.py'],
    ['two typos find nothing', 'hxlpxrs', null],
    ['a short text allows no typo', 'hxl', null],
    ['letters out of order find nothing', 'zzq', null],
  ];
  for (const [what, typed, want] of cases) assert.equal(first(typed), want, `${what}: ${typed}`);
});

test('the rows come exact first, then by name, then by path', () => {
  const rows = rankFiles('helpers', PROJECT);
  assert.deepEqual(
    rows.map((r) => [r.path, r.tier]),
    [
      ['src/flask/helpers.py', 0],
      ['tests/test_helpers.py', 1],
      ['src/flask/debughelpers.py', 1],
    ],
  );
  // `test_helpers`: "helpers" starts a word there; inside `debughelpers` it does not
  assert.ok(rows[1]!.score > rows[2]!.score);
  // a path match only when the name does not match
  const app = rankFiles('fl/app', PROJECT);
  assert.ok(app.every((r) => r.tier === 2 || r.tier === 0));
  assert.equal(app[0]!.path, 'src/flask/app.py');
  assert.ok(order('hello').indexOf('tests/test_apps/helloworld/hello.py') === 0);
});

test('the matched letters are marked where they stand in the path', () => {
  const cases: [string, string, number[]][] = [
    ['helpers', 'src/flask/helpers.py', [10, 11, 12, 13, 14, 15, 16]],
    ['sesions', 'src/flask/sessions.py', [10, 11, 13, 14, 15, 16, 17]],
    ['fl/app', 'src/flask/app.py', [4, 5, 9, 10, 11, 12]],
    ['notes.md', 'notes.md', [0, 1, 2, 3, 4, 5, 6, 7]],
  ];
  for (const [typed, path, want] of cases) {
    const match = matchFile(typed, path);
    assert.ok(match, `${typed} matches ${path}`);
    assert.deepEqual(match.positions, want, typed);
    assert.equal(
      match.positions
        .map((p) => path[p])
        .join('')
        .toLowerCase(),
      typed,
      'the marked letters spell the text',
    );
  }
  const typo = matchFile('hlepers', 'src/flask/helpers.py');
  assert.equal(typo?.typo, true);
  assert.equal(matchFile('helpers', 'src/flask/helpers.py')?.typo, false);
});

test('a list searched again gives the same rows', () => {
  const list = [...PROJECT];
  assert.deepEqual(rankFiles('help', list), rankFiles('help', list));
  assert.deepEqual(rankFiles('help', list), rankFiles('help', [...PROJECT]));
  assert.equal(matchFile('flask/app', 'src/flask/app.py')?.tier, 0);
});

test('recent files rank up: first when nothing is typed, and among equals', () => {
  const recent = ['src/flask/sessions.py', 'gone/away.py', 'notes.md'];
  const empty = order('', recent);
  assert.deepEqual(empty.slice(0, 2), ['src/flask/sessions.py', 'notes.md'], 'the recent files, newest first, that still exist');
  assert.equal(empty.length, PROJECT.length);
  assert.deepEqual(empty.slice(2), [...PROJECT].filter((p) => !recent.includes(p)).sort());
  // two files named app.py match equally: the recent one comes first
  assert.equal(first('app.py'), 'src/flask/app.py');
  assert.equal(first('app.py', ['src/flask/sansio/app.py']), 'src/flask/sansio/app.py');
  assert.equal(rankFiles('', PROJECT, { limit: 3 }).length, 3);
});
