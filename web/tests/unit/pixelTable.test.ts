import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { PIXEL_FILTERS } from '../../src/services/pixelFilters';

// The page's filter table and the pixel engine's (`quorvane_pixels table`,
// built beside the page in build/bin) describe the same filters: a control
// the page offers past the engine's range, or a filter one side lacks, would
// reach the engine as a refusal the user cannot explain.
interface EngineControl {
  name: string;
  label: string;
  unit: string;
  min: number;
  max: number;
  step: number;
  default: number;
  logarithmic: boolean;
}
interface EngineFilter {
  id: string;
  title: string;
  group: string;
  reach: number;
  controls: EngineControl[];
}

const engine = fileURLToPath(new URL('../../../bin/quorvane_pixels', import.meta.url));

test('the page and the pixel engine list the same filters with the same controls', () => {
  const run = spawnSync(engine, ['table'], { encoding: 'utf8' });
  assert.equal(run.status, 0, `${engine} table: ${run.stderr}`);
  const table = JSON.parse(run.stdout) as EngineFilter[];
  const byId = (a: { id: string }, b: { id: string }) => a.id.localeCompare(b.id);
  const theEngines = table
    .map((f) => ({
      id: f.id,
      label: f.title,
      group: f.group,
      margin: f.reach,
      controls: f.controls.map((c) => ({ key: c.name, label: c.label, min: c.min, max: c.max, step: c.step, initial: c.default, unit: c.unit.trim(), log: c.logarithmic })),
    }))
    .sort(byId);
  const thePages = PIXEL_FILTERS.map((f) => ({
    id: f.id,
    label: f.label,
    group: f.group,
    margin: f.margin,
    controls: f.controls.map((c) => ({ key: c.key, label: c.label, min: c.min, max: c.max, step: c.step, initial: c.initial, unit: c.unit, log: c.log ?? false })),
  })).sort(byId);
  assert.deepEqual(thePages, theEngines);
});
