// glTF binaries for the 3D editor's tests, made at test time: a plain box, and
// the same mesh Draco-compressed (KHR_draco_mesh_compression) or with its
// buffers meshopt-compressed (EXT_/KHR_meshopt_compression) by the pinned
// encoders of web/'s devDependencies, so the page's decoders meet files as an
// exporter writes them.
import draco3d from 'draco3d';
import { MeshoptEncoder } from 'meshoptimizer';

const FLOAT = 5126;
const UNSIGNED_SHORT = 5123;
const UNSIGNED_INT = 5125;
const ARRAY_BUFFER = 34962;
const ELEMENT_ARRAY_BUFFER = 34963;

/**
 * A unit box whose every face is a `divisions` × `divisions` grid with points
 * of its own (so the normals stay flat): 6·(d+1)² points, 12·d² triangles.
 */
export function boxMesh(divisions = 1) {
  const faces = [
    [
      [1, 0, 0],
      [0, 1, 0],
      [0, 0, 1],
    ],
    [
      [-1, 0, 0],
      [0, 0, 1],
      [0, 1, 0],
    ],
    [
      [0, 1, 0],
      [0, 0, 1],
      [1, 0, 0],
    ],
    [
      [0, -1, 0],
      [1, 0, 0],
      [0, 0, 1],
    ],
    [
      [0, 0, 1],
      [1, 0, 0],
      [0, 1, 0],
    ],
    [
      [0, 0, -1],
      [0, 1, 0],
      [1, 0, 0],
    ],
  ];
  const d = divisions;
  const positions = [];
  const normals = [];
  const index = [];
  for (const [n, u, v] of faces) {
    const base = positions.length / 3;
    for (let j = 0; j <= d; j++)
      for (let i = 0; i <= d; i++) {
        const a = -1 + (2 * i) / d;
        const b = -1 + (2 * j) / d;
        for (let k = 0; k < 3; k++) positions.push(0.5 * (n[k] + a * u[k] + b * v[k]));
        normals.push(...n);
      }
    for (let j = 0; j < d; j++)
      for (let i = 0; i < d; i++) {
        const p = base + j * (d + 1) + i;
        const q = p + d + 1;
        index.push(p, p + 1, q + 1, p, q + 1, q);
      }
  }
  return { positions: new Float32Array(positions), normals: new Float32Array(normals), index: positions.length / 3 > 0xffff ? new Uint32Array(index) : new Uint16Array(index) };
}

function bounds(positions) {
  const min = [Infinity, Infinity, Infinity];
  const max = [-Infinity, -Infinity, -Infinity];
  for (let i = 0; i < positions.length; i++) {
    min[i % 3] = Math.min(min[i % 3], positions[i]);
    max[i % 3] = Math.max(max[i % 3], positions[i]);
  }
  return { min, max };
}

/** The document around one mesh: its node, its accessors (views filled in by the caller). */
function document(mesh, name, primitive = {}) {
  const points = mesh.positions.length / 3;
  return {
    asset: { version: '2.0', generator: 'quorvane tests' },
    scene: 0,
    scenes: [{ nodes: [0] }],
    nodes: [{ mesh: 0, name }],
    meshes: [{ name, primitives: [{ attributes: { POSITION: 0, NORMAL: 1 }, indices: 2, ...primitive }] }],
    buffers: [],
    bufferViews: [],
    accessors: [
      { componentType: FLOAT, count: points, type: 'VEC3', ...bounds(mesh.positions) },
      { componentType: FLOAT, count: points, type: 'VEC3' },
      { componentType: mesh.index instanceof Uint32Array ? UNSIGNED_INT : UNSIGNED_SHORT, count: mesh.index.length, type: 'SCALAR' },
    ],
  };
}

const bytesOf = (array) => Buffer.from(array.buffer, array.byteOffset, array.byteLength);
const padded = (bytes, fill = 0) => Buffer.concat([bytes, Buffer.alloc((4 - (bytes.length % 4)) % 4, fill)]);

/** The glTF document and its one buffer, uncompressed. */
export function plainGltf(mesh, name = 'Cube') {
  const json = document(mesh, name);
  const parts = [bytesOf(mesh.positions), bytesOf(mesh.normals), padded(bytesOf(mesh.index))];
  let offset = 0;
  parts.forEach((part, i) => {
    json.bufferViews.push({ buffer: 0, byteOffset: offset, byteLength: i === 2 ? mesh.index.byteLength : part.length, target: i === 2 ? ELEMENT_ARRAY_BUFFER : ARRAY_BUFFER });
    json.accessors[i].bufferView = i;
    offset += part.length;
  });
  json.buffers.push({ byteLength: offset });
  return { json, bin: Buffer.concat(parts) };
}

/** The box with UVs (each face's grid over the whole square) and a material whose base colour is the PNG `png`, all in one buffer. */
export function texturedGltf(mesh, png, name = 'Painted') {
  const { json, bin } = plainGltf(mesh, name);
  const points = mesh.positions.length / 3;
  const uv = new Float32Array(points * 2);
  for (let p = 0; p < points; p++) [uv[2 * p], uv[2 * p + 1]] = [(p % 2) * 1, Math.floor(p / 2) % 2];
  const parts = [bin, bytesOf(uv), padded(png)];
  json.bufferViews.push({ buffer: 0, byteOffset: bin.length, byteLength: uv.byteLength, target: ARRAY_BUFFER });
  json.accessors.push({ bufferView: json.bufferViews.length - 1, componentType: FLOAT, count: points, type: 'VEC2' });
  json.meshes[0].primitives[0].attributes.TEXCOORD_0 = json.accessors.length - 1;
  json.bufferViews.push({ buffer: 0, byteOffset: bin.length + uv.byteLength, byteLength: png.length });
  json.images = [{ bufferView: json.bufferViews.length - 1, mimeType: 'image/png' }];
  json.textures = [{ source: 0 }];
  json.materials = [{ name: 'Paint', pbrMetallicRoughness: { baseColorTexture: { index: 0 } } }];
  json.meshes[0].primitives[0].material = 0;
  const all = Buffer.concat(parts);
  json.buffers = [{ byteLength: all.length }];
  return { json, bin: all };
}

/** The binary container: header, JSON chunk (space-padded), BIN chunk (zero-padded). */
export function glb(json, bin) {
  const text = padded(Buffer.from(JSON.stringify(json)), 0x20);
  const body = padded(bin);
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32LE(data.length, 0);
    head.write(type, 4);
    return Buffer.concat([head, data]);
  };
  const header = Buffer.alloc(12);
  header.write('glTF', 0);
  header.writeUInt32LE(2, 4);
  header.writeUInt32LE(12 + 8 + text.length + 8 + body.length, 8);
  return Buffer.concat([header, chunk('JSON', text), chunk('BIN\0', body)]);
}

let dracoModule;

/** The mesh as one Draco stream (edgebreaker, positions quantised to 14 bits) in a .glb. */
export async function dracoGlb(mesh, name = 'Draco box') {
  dracoModule ??= await draco3d.createEncoderModule({});
  const m = dracoModule;
  const encoder = new m.Encoder();
  const builder = new m.MeshBuilder();
  const target = new m.Mesh();
  const out = new m.DracoInt8Array();
  try {
    const points = mesh.positions.length / 3;
    builder.AddFacesToMesh(target, mesh.index.length / 3, Uint32Array.from(mesh.index));
    const position = builder.AddFloatAttributeToMesh(target, m.POSITION, points, 3, mesh.positions);
    const normal = builder.AddFloatAttributeToMesh(target, m.NORMAL, points, 3, mesh.normals);
    encoder.SetEncodingMethod(m.MESH_EDGEBREAKER_ENCODING);
    encoder.SetAttributeQuantization(m.POSITION, 14);
    encoder.SetAttributeQuantization(m.NORMAL, 10);
    const length = encoder.EncodeMeshToDracoBuffer(target, out);
    if (length <= 0) throw new Error('the Draco encoder made nothing');
    const stream = Buffer.alloc(length);
    for (let i = 0; i < length; i++) stream[i] = out.GetValue(i) & 0xff;
    const json = document(mesh, name, { extensions: { KHR_draco_mesh_compression: { bufferView: 0, attributes: { POSITION: position, NORMAL: normal } } } });
    json.bufferViews.push({ buffer: 0, byteOffset: 0, byteLength: length });
    json.buffers.push({ byteLength: padded(stream).length });
    json.extensionsUsed = json.extensionsRequired = ['KHR_draco_mesh_compression'];
    return glb(json, stream);
  } finally {
    for (const o of [out, target, builder, encoder]) m.destroy(o);
  }
}

/**
 * The mesh with every buffer view meshopt-compressed under `extension`
 * ("EXT_meshopt_compression" takes the version 0 vertex codec,
 * "KHR_meshopt_compression" version 1): the compressed streams are the GLB's
 * buffer, and the views lie in a fallback buffer with no data, so the model
 * opens only where the decoder runs. The normals go through the exponential
 * filter, so the decoder's filter pass is met too.
 */
export async function meshoptGlb(mesh, extension, name = 'Meshopt box') {
  await MeshoptEncoder.ready;
  const version = extension === 'KHR_meshopt_compression' ? 1 : 0;
  const points = mesh.positions.length / 3;
  const streams = [
    { data: bytesOf(mesh.positions), count: points, stride: 12, mode: 'ATTRIBUTES', target: ARRAY_BUFFER },
    { data: Buffer.from(MeshoptEncoder.encodeFilterExp(mesh.normals, points, 12, 15)), count: points, stride: 12, mode: 'ATTRIBUTES', filter: 'EXPONENTIAL', target: ARRAY_BUFFER },
    { data: bytesOf(mesh.index), count: mesh.index.length, stride: mesh.index.BYTES_PER_ELEMENT, mode: 'TRIANGLES', target: ELEMENT_ARRAY_BUFFER },
  ];
  const json = document(mesh, name);
  const compressed = [];
  let at = 0;
  let fallbackAt = 0;
  streams.forEach((s, i) => {
    // the view names the stream's exact length: the decoder reads the stream's tail
    const packed = Buffer.from(MeshoptEncoder.encodeGltfBuffer(s.data, s.count, s.stride, s.mode, version));
    const byteLength = s.count * s.stride;
    json.bufferViews.push({
      buffer: 1,
      byteOffset: fallbackAt,
      byteLength,
      ...(s.target === ARRAY_BUFFER ? { byteStride: s.stride } : {}),
      target: s.target,
      extensions: { [extension]: { buffer: 0, byteOffset: at, byteLength: packed.length, byteStride: s.stride, count: s.count, mode: s.mode, ...(s.filter ? { filter: s.filter } : {}) } },
    });
    json.accessors[i].bufferView = i;
    compressed.push(padded(packed));
    at += padded(packed).length;
    fallbackAt += byteLength + ((4 - (byteLength % 4)) % 4);
  });
  json.buffers.push({ byteLength: at }, { byteLength: fallbackAt, extensions: { [extension]: { fallback: true } } });
  json.extensionsUsed = json.extensionsRequired = [extension];
  return glb(json, Buffer.concat(compressed));
}
