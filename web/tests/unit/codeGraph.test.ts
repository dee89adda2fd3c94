import { test } from 'node:test';
import assert from 'node:assert/strict';
import { FIT_SHARE, fitCamera, type Point3 } from '../../src/workspaces/code/graphFit';
import { boxName, boxTip } from '../../src/workspaces/code/graphLabels';
import type { GraphNode } from '../../src/platform/api/graph';

type Vec = [number, number, number];
const sub = (a: Vec, b: Vec): Vec => [a[0] - b[0], a[1] - b[1], a[2] - b[2]];
const dot = (a: Vec, b: Vec) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
const cross = (a: Vec, b: Vec): Vec => [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];
const unit = (a: Vec): Vec => {
  const l = Math.hypot(...a);
  return [a[0] / l, a[1] / l, a[2] / l];
};

/** Where a point lands in the view (-1..1 across and up) of a camera looking at `target`, as three.js's lookAt sets it. */
function project(p: Vec, position: Vec, target: Vec, fov: number, aspect: number): [number, number] {
  const back = unit(sub(position, target));
  const right = unit(cross([0, 1, 0], back));
  const up = cross(back, right);
  const v = sub(p, position);
  const depth = -dot(v, back);
  const t = Math.tan((fov * Math.PI) / 360);
  return [dot(v, right) / (depth * t * aspect), dot(v, up) / (depth * t)];
}

/** A reproducible scatter: a long thin cloud off the origin, as a force layout of a folder tree leaves one. */
function cloud(n: number, seed: number, stretch: Vec, offset: Vec): Point3[] {
  let s = seed;
  const next = () => ((s = (s * 1103515245 + 12345) % 2147483648) / 2147483648) * 2 - 1;
  return Array.from({ length: n }, () => ({ x: offset[0] + next() * stretch[0], y: offset[1] + next() * stretch[1], z: offset[2] + next() * stretch[2] }));
}

test('the fitted camera shows every box, centred, and fills the view', () => {
  const from: Vec = unit([0.45, 0.35, 0.82]);
  const cases: [string, Point3[], number][] = [
    ['one box', [{ x: 5, y: 5, z: 5 }], 1],
    ['a wide cloud in a wide view', cloud(300, 7, [60, 8, 20], [100, -40, 3]), 16 / 9],
    ['a tall cloud in a narrow view', cloud(200, 3, [5, 50, 5], [0, 0, 0]), 0.5],
    ['a ball of points', cloud(500, 11, [30, 30, 30], [-10, 20, 0]), 1.3],
  ];
  for (const [what, points, aspect] of cases) {
    const fit = fitCamera(points, from, 50, aspect, 1.3);
    const seen = points.map((p) => project([p.x, p.y, p.z], fit.position, fit.target, 50, aspect));
    for (const [x, y] of seen) assert.ok(Math.abs(x) <= FIT_SHARE + 1e-9 && Math.abs(y) <= FIT_SHARE + 1e-9, `${what}: a box outside the view (${x.toFixed(2)}, ${y.toFixed(2)})`);
    if (points.length > 1) {
      // scaled to the view: the graph reaches near the rim on one axis
      const reach = Math.max(...seen.map(([x, y]) => Math.max(Math.abs(x), Math.abs(y))));
      assert.ok(reach > 0.6, `${what}: the graph fills only ${reach.toFixed(2)} of the view`);
      // centred: as far to the left as to the right, as far up as down (within the perspective's lean)
      for (const axis of [0, 1] as const) {
        const lo = Math.min(...seen.map((s) => s[axis]));
        const hi = Math.max(...seen.map((s) => s[axis]));
        assert.ok(Math.abs(lo + hi) < 0.1, `${what}: off centre on axis ${axis} (${lo.toFixed(2)} to ${hi.toFixed(2)})`);
      }
    }
  }
});

test('boxes are named by their path in the project, never by where it lies on this machine', () => {
  const relative = (p: string) => (p.startsWith('/home/me/project/') ? p.slice('/home/me/project/'.length) : p);
  const node = (n: Partial<GraphNode>): GraphNode => ({ id: 'x', type: 'file', name: 'n', ...n });
  const cases: [string, GraphNode, string, string][] = [
    ['a file of the whole index', node({ name: 'app.py', path: '/home/me/project/src/app.py' }), 'src/app.py', 'src/app.py'],
    ['a file of a folder level', node({ name: 'app.py', path: 'src/app.py' }), 'src/app.py', 'src/app.py'],
    ['a folder', node({ type: 'directory', name: 'src', path: 'src' }), 'src', 'src'],
    ['the project folder', node({ type: 'directory', name: 'project', path: '.' }), 'project', 'project'],
    ['a file outside the project', node({ name: 'stdio.h', path: '/usr/include/stdio.h' }), 'stdio.h', 'stdio.h'],
    ['a symbol', node({ type: 'symbol', name: 'greet', file: '/home/me/project/app/greet.py', line: 1 }), 'greet', 'greet · app/greet.py:1'],
    ['a symbol outside', node({ type: 'external', name: 'printf', file: '/usr/include/stdio.h' }), 'printf', 'printf · stdio.h'],
  ];
  for (const [what, n, label, tip] of cases) {
    assert.equal(boxName(n, relative), label, what);
    assert.equal(boxTip(n, relative), tip, what);
  }
});
