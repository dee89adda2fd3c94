import { test } from 'node:test';
import assert from 'node:assert/strict';
import { PRESET_COLOURS } from '../../src/services/theme/presetColours';
import { contrast } from '../../src/services/theme/contrast';

const CODE = ['keyword', 'string', 'number', 'comment', 'function', 'type', 'property', 'punctuation', 'variable'].map((t) => `--code-${t}`);
// where code, terminal and graph text is read: the editor and graph on the surface, cards and menus raised
const GROUNDS = ['--theme-surface', '--theme-panel', '--theme-panel-raised'];

test('every preset keeps code, terminal, graph, muted and faint text at 4.5:1 or more on its surfaces', () => {
  const failures: string[] = [];
  for (const preset of PRESET_COLOURS) {
    const v = preset.vars;
    const pairs: [string, string][] = [
      ...CODE.flatMap((c) => GROUNDS.map((g): [string, string] => [c, g])),
      ...GROUNDS.map((g): [string, string] => ['--theme-text', g]),
      // muted text also on a hovered row; faint text (hints, group headings, inactive panel tabs) where it is read
      ...[...GROUNDS, '--theme-hover'].map((g): [string, string] => ['--theme-text-muted', g]),
      ...GROUNDS.map((g): [string, string] => ['--theme-text-faint', g]),
    ];
    for (const [fg, bg] of pairs) {
      assert.ok(v[fg] && v[bg], `${preset.label} sets ${fg} and ${bg}`);
      const ratio = contrast(v[fg]!, v[bg]!);
      if (ratio < 4.5) failures.push(`${preset.label}: ${fg} on ${bg} is ${ratio.toFixed(2)}:1`);
    }
  }
  assert.deepEqual(failures, []);
});

test('in every preset the faint text stays a step below the muted text', () => {
  for (const preset of PRESET_COLOURS) {
    const v = preset.vars;
    for (const g of GROUNDS) assert.ok(contrast(v['--theme-text-muted']!, v[g]!) > contrast(v['--theme-text-faint']!, v[g]!), `${preset.label} on ${g}`);
  }
});

test('contrast is the WCAG ratio', () => {
  assert.equal(contrast('#000', '#fff'), 21);
  assert.equal(contrast('#777777', '#777777'), 1);
  assert.ok(Math.abs(contrast('#767676', '#ffffff') - 4.54) < 0.01);
});
