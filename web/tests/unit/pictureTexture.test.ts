import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bakeTexture, blendKept, cutBackdrop, type Picture, type SurfaceMesh } from '../../src/workspaces/three-d/pictureTexture';
import { LAYER_DAMAGED, readLayerFile, writeLayerFile } from '../../src/workspaces/three-d/textureLayerFile';
import { settleSides, type PictureAsk } from '../../src/workspaces/three-d/pictureSides';

const FACES: [number[], number[], number[], string][] = [
  [[0, 0, 1], [1, 0, 0], [0, 1, 0], '+z'],
  [[0, 0, -1], [-1, 0, 0], [0, 1, 0], '-z'],
  [[1, 0, 0], [0, 0, -1], [0, 1, 0], '+x'],
  [[-1, 0, 0], [0, 0, 1], [0, 1, 0], '-x'],
  [[0, 1, 0], [1, 0, 0], [0, 0, -1], '+y'],
  [[0, -1, 0], [1, 0, 0], [0, 0, 1], '-y'],
];

/**
 * A box (by default 2 wide, 3 tall and 1 deep), each face in a cell of a 3 × 2
 * grid laid over `area` of the UV square; `cell` gives a face's UV middle.
 */
function box({ half = [1, 1.5, 0.5], centre = [0, 0, 0], area = [0, 0, 1, 1] } = {}): { mesh: SurfaceMesh; cell: Record<string, [number, number]> } {
  const positions: number[] = [];
  const uv: number[] = [];
  const index: number[] = [];
  const cell: Record<string, [number, number]> = {};
  const [au, av, du, dv] = area;
  FACES.forEach(([n, u, v, name], f) => {
    const base = positions.length / 3;
    const cu = (f % 3) / 3, cv = Math.floor(f / 3) / 2;
    for (const [a, b] of [[-1, -1], [1, -1], [1, 1], [-1, 1]]) {
      for (let k = 0; k < 3; k++) positions.push(centre[k] + (n[k] + a * u[k] + b * v[k]) * half[k]);
      // v runs down the texture, as glTF has it: the face's top (b = 1) at the cell's top
      uv.push(au + du * (cu + (0.05 + 0.9 * (a + 1) / 2) / 3), av + dv * (cv + (0.05 + 0.9 * (1 - b) / 2) / 2));
    }
    index.push(base, base + 1, base + 2, base, base + 2, base + 3);
    cell[name] = [au + du * (cu + 0.5 / 3), av + dv * (cv + 0.25)];
  });
  return { mesh: { positions: new Float32Array(positions), uv: new Float32Array(uv), index: new Uint32Array(index) }, cell };
}

/**
 * A picture of the box on a white backdrop: the box's silhouette (2 : 3)
 * somewhere in the middle, `top` over its upper half and `bottom` under it.
 */
function shot(top: number[], bottom: number[], at = { x: 30, y: 10, w: 40, h: 60 }): Picture {
  const width = 100, height = 80;
  const rgba = new Uint8Array(width * height * 4).fill(255);
  for (let y = at.y; y < at.y + at.h; y++)
    for (let x = at.x; x < at.x + at.w; x++) rgba.set([...(y < at.y + at.h / 2 ? top : bottom), 255], (y * width + x) * 4);
  return { width, height, rgba };
}

const RED = [220, 30, 30], DARK_RED = [120, 0, 0], BLUE = [30, 40, 210];
const SIZE = 96;

function at(rgba: Uint8Array, [u, v]: [number, number]): number[] {
  const p = (Math.floor(v * SIZE) * SIZE + Math.floor(u * SIZE)) * 4;
  return [...rgba.subarray(p, p + 3)];
}

test('a front and a back picture land on the faces that look their way, upright, with no backdrop left', () => {
  const { mesh, cell } = box();
  const { rgba, layers } = bakeTexture({
    meshes: [mesh],
    pictures: [
      { path: 'front.png', side: 'front', picture: shot(RED, DARK_RED) },
      // the back picture's box sits elsewhere on its backdrop and smaller: it is fitted all the same
      { path: 'back.png', side: 'back', picture: shot(BLUE, BLUE, { x: 5, y: 20, w: 20, h: 30 }) },
    ],
    size: SIZE,
    baseTone: true,
    base: [0, 255, 0],
  });
  assert.deepEqual(at(rgba, [cell['+z'][0], cell['+z'][1] - 0.1]), RED, 'the top of the front is the picture top');
  assert.deepEqual(at(rgba, [cell['+z'][0], cell['+z'][1] + 0.1]), DARK_RED, 'the bottom of the front is the picture bottom');
  assert.deepEqual(at(rgba, cell['-z']), BLUE);
  assert.deepEqual(layers.map((l) => [l.path, l.side, l.texels > 0]), [['front.png', 'front', true], ['back.png', 'back', true]]);
  for (let i = 0; i < rgba.length; i += 4) {
    assert.ok(!(rgba[i] > 230 && rgba[i + 1] > 230 && rgba[i + 2] > 230), `texel ${i / 4} is backdrop white`);
    assert.ok(!(rgba[i] === 0 && rgba[i + 1] === 255 && rgba[i + 2] === 0), `texel ${i / 4} kept the model's own colour under base tone`);
  }
});

test('the kept layers blend again into the same texture, and a hidden layer leaves its faces to the others', () => {
  const { mesh, cell } = box();
  const request = {
    meshes: [mesh],
    pictures: [
      { path: 'front.png', side: 'front' as const, picture: shot(RED, RED) },
      { path: 'back.png', side: 'back' as const, picture: shot(BLUE, BLUE) },
    ],
    size: SIZE,
    baseTone: true,
    base: [0, 255, 0] as [number, number, number],
  };
  const baked = bakeTexture(request);
  // the layers travel through their files, as the scene keeps them
  const kept = baked.layers.map((l) => ({ side: l.side, pixels: readLayerFile(writeLayerFile(SIZE, l.pixels)).pixels }));
  const again = blendKept({ ...request, layers: kept });
  assert.ok(again.length === baked.rgba.length && again.every((v, i) => v === baked.rgba[i]), 'the same texture from the kept layers');
  const frontOnly = blendKept({ ...request, layers: kept.slice(0, 1) });
  assert.deepEqual(at(frontOnly, cell['+z']), RED);
  assert.deepEqual(at(frontOnly, cell['-z']), RED, 'the back takes the front\'s colour once its own layer is hidden');
  const damaged = writeLayerFile(SIZE, kept[0].pixels);
  damaged[damaged.length - 1] ^= 0xff;
  assert.throws(() => readLayerFile(damaged), { message: LAYER_DAMAGED });
  assert.throws(() => readLayerFile(new Uint8Array([1, 2, 3])), { message: LAYER_DAMAGED });
});

test('without base tone the faces no picture sees keep the model\'s own colour', () => {
  const { mesh, cell } = box();
  const { rgba } = bakeTexture({ meshes: [mesh], pictures: [{ path: 'a.png', side: 'front', picture: shot(RED, RED) }], size: SIZE, baseTone: false, base: [0, 255, 0] });
  assert.deepEqual(at(rgba, cell['+z']), RED);
  for (const face of ['-z', '+x', '-x', '+y', '-y']) assert.deepEqual(at(rgba, cell[face]), [0, 255, 0], face);
});

test('side pictures land on the sides, their right pointing to the model\'s back on the right', () => {
  const { mesh, cell } = box();
  // the picture's left half green-ish, right half yellow: on the right side (+x) its right edge is the back
  const width = 60, height = 60;
  const rgba = new Uint8Array(width * height * 4).fill(255);
  for (let y = 10; y < 50; y++) for (let x = 20; x < 40; x++) rgba.set([x < 30 ? 20 : 230, x < 30 ? 160 : 210, 20, 255], (y * width + x) * 4);
  const { rgba: out } = bakeTexture({ meshes: [mesh], pictures: [{ path: 'r.png', side: 'right', picture: { width, height, rgba } }], size: SIZE, baseTone: true, base: [0, 0, 0] });
  const [u, v] = cell['+x'];
  // the face's u runs along -z (towards the back), as the picture's right does
  assert.deepEqual(at(out, [u - 0.1, v]), [20, 160, 20]);
  assert.deepEqual(at(out, [u + 0.1, v]), [230, 210, 20]);
});

test('a part behind another takes nothing of the part in front, as under a projector', () => {
  // a small box standing in front of the big one's middle, each laid out in its own half of the texture
  const big = box({ area: [0, 0, 1, 0.5] });
  const small = box({ half: [0.3, 0.3, 0.3], centre: [0, 0, 1.5], area: [0, 0.5, 1, 0.5] });
  const width = 120, height = 170;
  const rgba = new Uint8Array(width * height * 4).fill(255);
  for (let y = 10; y < 160; y++) for (let x = 10; x < 110; x++) rgba.set([...(x >= 45 && x < 75 && y >= 60 && y < 90 ? [20, 200, 20] : RED), 255], (y * width + x) * 4);
  const { rgba: out } = bakeTexture({ meshes: [big.mesh, small.mesh], pictures: [{ path: 'front.png', side: 'front', picture: { width, height, rgba } }], size: 192, baseTone: true, base: [0, 0, 0] });
  const texel = ([u, v]: [number, number]) => {
    const p = (Math.floor(v * 192) * 192 + Math.floor(u * 192)) * 4;
    return [...out.subarray(p, p + 3)];
  };
  assert.deepEqual(texel(small.cell['+z']), [20, 200, 20], 'the small box takes its own colour');
  assert.deepEqual(texel(big.cell['+z']), RED, 'the big box behind it does not');
});

test('the backdrop is what the border flood reaches near the corner colour; a hole inside the model stays model', () => {
  const width = 20, height = 20;
  const rgba = new Uint8Array(width * height * 4).fill(250);
  // a dark ring from 5 to 14 with the backdrop's colour inside it, and a slightly off-white speck in the corner
  for (let y = 5; y < 15; y++) for (let x = 5; x < 15; x++) if (x < 7 || x > 12 || y < 7 || y > 12) rgba.set([10, 10, 10, 255], (y * width + x) * 4);
  rgba.set([235, 240, 232, 255], (1 * width + 1) * 4);
  const cut = cutBackdrop({ width, height, rgba });
  assert.deepEqual(cut.box, { x0: 5, y0: 5, x1: 14, y1: 14 });
  assert.equal(cut.mask[10 * width + 10], 1, 'the ring\'s inside is not reached from the border');
  assert.equal(cut.mask[1 * width + 1], 0);
  assert.equal(cutBackdrop({ width, height, rgba: new Uint8Array(width * height * 4).fill(255) }).box, null);
});

test('sides: sent, then from the file name, then the next free one in the order front, back, left, right', () => {
  const cases: { sent: PictureAsk[]; want: [string, boolean, string][] }[] = [
    { sent: [{ path: 'a/hero_back.jpg', side: null }, { path: 'b.png', side: null }], want: [['back', true, 'name'], ['front', true, 'order']] },
    { sent: [{ path: 'x.png', side: 'front' }, { path: 'y.png', side: null }, { path: 'z.png', side: null }], want: [['front', false, 'sent'], ['back', true, 'order'], ['left', true, 'order']] },
    { sent: [{ path: 'Right View.PNG', side: null }, { path: 'front.png', side: 'left' }], want: [['right', true, 'name'], ['left', false, 'sent']] },
    { sent: [{ path: 'frontal.png', side: null }], want: [['front', true, 'order']] },
  ];
  for (const { sent, want } of cases) assert.deepEqual(settleSides(sent).map((s) => [s.side, s.guessed, s.from]), want, JSON.stringify(sent));
});
