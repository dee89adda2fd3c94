// The 3D editor's viewport: a glTF model (Draco and meshopt compressed ones
// too) under orbit controls, its shapes read out for unwrapping, and a checker
// texture laid on by an unwrap. three.js and its loaders load on first use,
// in chunks of their own.
import type * as Three from 'three';
import type { UnwrapMesh } from './unwrap';
import type { Unwrap, UnwrapLayout } from './unwrapFile';
import { gltfFacts } from './gltfFacts';
import { bytesResponse } from '../../platform/http';
import { logOnce } from '../../base/logOnce';
import type { AttributeNumbers, NumberArray, ShapeNumbers } from './shapeNumbers';
import { shapesOffThread } from './shapesOffThread';

/** A file a model names by a scheme of its own (a site, not a name beside it): only data: and blob: are read as they are. */
const ELSEWHERE = /^[a-z][a-z0-9+.-]*:/i;
const READ_AS_IS = /^(data|blob):/i;

/**
 * Why the model is not opened: it names a file on another site. A model
 * from a project or the library could otherwise make the page ask any site
 * (one on the user's own network too) as it opens.
 */
export function farFileRefusal(bytes: ArrayBuffer): string | null {
  let uris: string[];
  try {
    uris = gltfFacts(new Uint8Array(bytes)).uris;
  } catch {
    return null; // the loader says what is wrong with it
  }
  const far = uris.find((u) => ELSEWHERE.test(u) && !READ_AS_IS.test(u));
  return far === undefined ? null : `The model names a file on another site (${far}): the editor reads only the files beside a model.`;
}

/**
 * Why the server refused a side file of a .gltf (not found, outside the project, another project
 * open), naming the file: the loader says only that it failed. Asked again, as the loader gave the
 * answer away; null when it is read this time.
 */
async function sideFileRefusal(address: string, name: string): Promise<string | null> {
  try {
    const answer = await bytesResponse(address);
    void answer.body?.cancel().catch((e: unknown) => logOnce('3D editor: a side file read again could not be let go', e));
    return null;
  } catch (error) {
    return `The model's file ${name} could not be read: ${error instanceof Error ? error.message : String(error)}`;
  }
}

/** One mesh of the model with what the unwrap needs of it (shapes are numbered from 1 in scene order). */
export interface ModelShape extends UnwrapMesh {
  name: string;
}

export interface ModelFacts {
  shapes: ModelShape[];
  triangles: number;
  /** why side files the model is shown without (a picture the server refused) could not be read */
  lost: string[];
}

export type ThreeModule = typeof Three;

async function loadThree() {
  const [three, { GLTFLoader }, { DRACOLoader }, { MeshoptDecoder }, { OrbitControls }] = await Promise.all([
    import('three'),
    import('three/addons/loaders/GLTFLoader.js'),
    import('three/addons/loaders/DRACOLoader.js'),
    import('three/addons/libs/meshopt_decoder.module.js'),
    import('three/addons/controls/OrbitControls.js'),
  ]);
  return { three, GLTFLoader, DRACOLoader, MeshoptDecoder, OrbitControls };
}

function cssColour(name: string, fallback: string): string {
  return getComputedStyle(document.documentElement).getPropertyValue(name).trim() || fallback;
}

/** The numbers of an attribute, read through its accessors so interleaved and quantised data come out plain. */
export function plain(attribute: Three.BufferAttribute | Three.InterleavedBufferAttribute, size: number): Float32Array {
  const out = new Float32Array(attribute.count * size);
  for (let i = 0; i < attribute.count; i++) {
    out[i * size] = attribute.getX(i);
    if (size > 1) out[i * size + 1] = attribute.getY(i);
    if (size > 2) out[i * size + 2] = attribute.getZ(i);
  }
  return out;
}

/** Where an attribute's numbers lie, for reading them elsewhere as `plain` does here. */
function numbersOf(attribute: Three.BufferAttribute | Three.InterleavedBufferAttribute): AttributeNumbers {
  const { count, normalized } = attribute;
  if ('isInterleavedBufferAttribute' in attribute) return { array: attribute.data.array as NumberArray, count, stride: attribute.data.stride, offset: attribute.offset, normalized };
  return { array: attribute.array as NumberArray, count, stride: attribute.itemSize, offset: 0, normalized };
}

/**
 * The bounds read with the shape's numbers, given to its geometry so three.js
 * does not go over every point again to frame and cull it (the same box and
 * sphere it would find; a morphed or quantised shape finds its own).
 */
function keepBounds(three: ThreeModule, geometry: Three.BufferGeometry, read: ShapeNumbers): void {
  if (geometry.morphAttributes.position || geometry.attributes.position.normalized || read.positions.length === 0) return;
  geometry.boundingBox = new three.Box3(new three.Vector3(...read.min), new three.Vector3(...read.max));
  geometry.boundingSphere = new three.Sphere(geometry.boundingBox.getCenter(new three.Vector3()), read.radius);
}

function checkerTexture(three: ThreeModule): Three.Texture {
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = 256;
  const g = canvas.getContext('2d')!;
  const cells = 8;
  const size = canvas.width / cells;
  for (let y = 0; y < cells; y++)
    for (let x = 0; x < cells; x++) {
      g.fillStyle = (x + y) % 2 ? '#d9dde6' : '#59627a';
      g.fillRect(x * size, y * size, size, size);
    }
  const texture = new three.CanvasTexture(canvas);
  texture.wrapS = texture.wrapT = three.RepeatWrapping;
  texture.repeat.set(3, 3);
  texture.colorSpace = three.SRGBColorSpace;
  return texture;
}

/** The shape's geometry split along an unwrap's seams, with its UV coordinates. */
export function laidOut(three: ThreeModule, from: Three.BufferGeometry, layout: UnwrapLayout): Three.BufferGeometry {
  const geometry = new three.BufferGeometry();
  const position = plain(from.attributes.position, 3);
  const normal = from.attributes.normal ? plain(from.attributes.normal, 3) : null;
  const n = layout.xref.length;
  const p = new Float32Array(n * 3);
  const nn = normal ? new Float32Array(n * 3) : null;
  for (let v = 0; v < n; v++) {
    const s = layout.xref[v];
    p.set(position.subarray(s * 3, s * 3 + 3), v * 3);
    nn?.set(normal!.subarray(s * 3, s * 3 + 3), v * 3);
  }
  geometry.setAttribute('position', new three.BufferAttribute(p, 3));
  if (nn) geometry.setAttribute('normal', new three.BufferAttribute(nn, 3));
  geometry.setAttribute('uv', new three.BufferAttribute(Float32Array.from(layout.uv), 2));
  geometry.setIndex(layout.index);
  if (!nn) geometry.computeVertexNormals();
  return geometry;
}

/**
 * Lets go of a material and every picture it holds at once (a material's
 * own dispose keeps its textures): each texture leaves the graphics card,
 * and a decoded picture behind one (the loader's ImageBitmap) is closed
 * rather than left to the collector.
 */
export function freeMaterial(material: Three.Material): void {
  for (const value of Object.values(material)) {
    const texture = value as Three.Texture | null;
    if (!texture?.isTexture) continue;
    texture.dispose();
    const picture: unknown = texture.source?.data;
    if (typeof ImageBitmap !== 'undefined' && picture instanceof ImageBitmap) picture.close();
  }
  material.dispose();
}

/** Every shape's geometry, materials and their pictures under `object`. */
function freeModel(object: Three.Object3D): void {
  object.traverse((o) => {
    const mesh = o as Three.Mesh;
    if (!mesh.isMesh) return;
    mesh.geometry?.dispose();
    for (const m of Array.isArray(mesh.material) ? mesh.material : [mesh.material]) if (m) freeMaterial(m);
  });
}

export class ModelView {
  private three!: ThreeModule;
  private renderer: Three.WebGLRenderer | null = null;
  private scene!: Three.Scene;
  private camera!: Three.PerspectiveCamera;
  private controls: { update(): boolean; dispose(): void; target: Three.Vector3; addEventListener(t: 'change', f: () => void): void } | null = null;
  private model: Three.Object3D | null = null;
  private meshes: Three.Mesh[] = [];
  private originals = new Map<Three.Mesh, { geometry: Three.BufferGeometry; material: Three.Material | Three.Material[] }>();
  private checker: Three.Material | null = null;
  private resize: ResizeObserver | null = null;
  private frame = 0;
  private disposed = false;
  /** the fence of the last frame handed to the graphics card, until it has drawn it */
  private pending: WebGLSync | null = null;

  constructor(private readonly host: HTMLElement) {}

  /** Reads and shows the model; `resource` turns a relative file name of a .gltf into its address. */
  async open(bytes: ArrayBuffer, resource: (name: string) => string): Promise<ModelFacts> {
    const { three, GLTFLoader, DRACOLoader, MeshoptDecoder, OrbitControls } = await loadThree();
    this.three = three;
    if (this.disposed) throw new Error('closed');
    const far = farFileRefusal(bytes);
    if (far) throw new Error(far);
    const manager = new three.LoadingManager();
    // the side files by their addresses, and those whose read failed
    const sideFiles = new Map<string, string>();
    const failed: string[] = [];
    manager.setURLModifier((url) => {
      if (READ_AS_IS.test(url)) return url;
      const name = decodeURIComponent(url);
      const address = resource(name);
      sideFiles.set(address, name);
      return address;
    });
    manager.onError = (url) => failed.push(url);
    const loader = new GLTFLoader(manager);
    // A model's buffers and pictures keep their names when it is exported
    // again; the raw file answers may be kept for minutes, which would pair
    // the new .gltf with the old buffer.
    loader.setCache('no-store');
    // The decoder files come with the page, not the model: outside the
    // manager, whose address rewrite sends every name to the model's server.
    const draco = new DRACOLoader();
    draco.setDecoderPath('/three/draco/');
    loader.setDRACOLoader(draco);
    loader.setMeshoptDecoder(MeshoptDecoder);
    let gltf;
    try {
      gltf = await loader.parseAsync(bytes, '');
    } catch (error) {
      const side = failed.find((url) => sideFiles.has(url));
      const refusal = side === undefined ? null : await sideFileRefusal(side, sideFiles.get(side)!);
      throw new Error(refusal ?? `The model could not be read: ${error instanceof Error ? error.message : String(error)}`);
    } finally {
      draco.dispose();
    }
    if (this.disposed) {
      // closed while it was read: its decoded pictures go now, not at the next collection
      freeModel(gltf.scene);
      throw new Error('closed');
    }
    const model = gltf.scene;
    model.updateMatrixWorld(true);

    // The shapes' numbers are read in a worker: on a model of millions of
    // triangles that holds a thread for a second or more.
    const meshes: Three.Mesh[] = [];
    model.traverse((o) => {
      const mesh = o as Three.Mesh;
      if (mesh.isMesh && mesh.geometry?.attributes?.position) meshes.push(mesh);
    });
    let read: ShapeNumbers[];
    try {
      read = await shapesOffThread(
        meshes.map(({ geometry }) => ({
          position: numbersOf(geometry.attributes.position),
          normal: geometry.attributes.normal ? numbersOf(geometry.attributes.normal) : undefined,
          index: geometry.index ? (geometry.index.array as NumberArray) : undefined,
        })),
      );
      if (this.disposed) throw new Error('closed');
    } catch (error) {
      freeModel(model);
      throw error;
    }
    const shapes: ModelShape[] = [];
    let triangles = 0;
    meshes.forEach((mesh, i) => {
      const { positions, normals, index, fingerprint } = read[i];
      const source = mesh.geometry.attributes.position.count;
      triangles += Math.floor((index ? index.length : source) / 3);
      keepBounds(three, mesh.geometry, read[i]);
      this.meshes.push(mesh);
      shapes.push({ shape: i + 1, name: mesh.name || `Shape ${i + 1}`, origin: mesh.name || mesh.uuid, positions, normals, index, source, fingerprint });
    });
    this.show(model, OrbitControls);
    // the loader shows a model whose picture it could not read without it, and says nothing
    const lost: string[] = [];
    for (const url of new Set(failed)) {
      const name = sideFiles.get(url);
      const refusal = name === undefined ? null : await sideFileRefusal(url, name);
      if (refusal) lost.push(`${refusal}; the model is shown without it.`);
    }
    return { shapes, triangles, lost };
  }

  private show(model: Three.Object3D, OrbitControls: Awaited<ReturnType<typeof loadThree>>['OrbitControls']): void {
    const three = this.three;
    let renderer: Three.WebGLRenderer;
    try {
      renderer = new three.WebGLRenderer({ antialias: true, alpha: true });
    } catch {
      throw new Error('This window cannot draw 3D (no WebGL).');
    }
    this.renderer = renderer;
    renderer.setPixelRatio(Math.min(2, window.devicePixelRatio || 1));
    renderer.setClearColor(0x000000, 0);
    renderer.outputColorSpace = three.SRGBColorSpace;
    renderer.domElement.setAttribute('role', 'img');
    renderer.domElement.setAttribute('aria-label', 'Model view');
    renderer.domElement.setAttribute('aria-busy', 'true');
    this.host.appendChild(renderer.domElement);
    this.scene = new three.Scene();
    this.scene.add(new three.HemisphereLight(0xffffff, 0x30343c, 1.25));
    const key = new three.DirectionalLight(0xffffff, 1.9);
    key.position.set(0.6, 2.2, 2.4);
    this.scene.add(key);
    this.model = model;
    this.scene.add(model);

    // Frame the model: the camera backs off until its bounding sphere fits.
    const box = new three.Box3().setFromObject(model);
    const sphere = box.isEmpty() ? new three.Sphere(new three.Vector3(), 1) : box.getBoundingSphere(new three.Sphere());
    const radius = Math.max(sphere.radius, 1e-3);
    this.camera = new three.PerspectiveCamera(40, 1, radius / 100, radius * 100);
    const distance = radius / Math.sin((this.camera.fov * Math.PI) / 360);
    this.camera.position.copy(sphere.center).add(new three.Vector3(0.9, 0.65, 1.1).normalize().multiplyScalar(distance * 1.35));
    this.camera.lookAt(sphere.center);
    const grid = new three.GridHelper(radius * 4, 16, new three.Color(cssColour('--theme-border-strong', '#363636')), new three.Color(cssColour('--theme-border', '#2a2a2a')));
    grid.position.set(sphere.center.x, box.isEmpty() ? 0 : box.min.y, sphere.center.z);
    this.scene.add(grid);

    const controls = new OrbitControls(this.camera, renderer.domElement);
    controls.target.copy(sphere.center);
    controls.enableDamping = true;
    this.controls = controls;
    controls.addEventListener('change', () => this.draw());

    this.resize = new ResizeObserver(() => this.fit());
    this.resize.observe(this.host);
    this.fit();
    const tick = () => {
      if (this.disposed) return;
      this.frame = requestAnimationFrame(tick);
      controls.update();
      this.settle();
    };
    tick();
    this.draw();
  }

  private fit(): void {
    if (!this.renderer) return;
    const { clientWidth: w, clientHeight: h } = this.host;
    if (w === 0 || h === 0) return;
    this.renderer.setSize(w, h);
    this.camera.aspect = w / h;
    this.camera.updateProjectionMatrix();
    this.draw();
  }

  private draw(): void {
    if (!this.renderer || this.disposed) return;
    this.renderer.render(this.scene, this.camera);
    // The view is busy until the graphics card has drawn this frame: a
    // software renderer takes a while over a large model, and until then
    // the window shows the frame before it.
    const gl = this.renderer.getContext() as WebGL2RenderingContext;
    if (this.pending) gl.deleteSync(this.pending);
    this.pending = gl.fenceSync(gl.SYNC_GPU_COMMANDS_COMPLETE, 0);
    gl.flush();
    this.renderer.domElement.setAttribute('aria-busy', 'true');
  }

  /** Marks the view drawn once the graphics card finished its last frame (looked at each animation frame, shown from the next). */
  private settle(): void {
    if (!this.renderer || !this.pending) return;
    const gl = this.renderer.getContext() as WebGL2RenderingContext;
    const status = gl.getSyncParameter(this.pending, gl.SYNC_STATUS);
    if (status !== gl.SIGNALED && !gl.isContextLost()) return;
    gl.deleteSync(this.pending);
    this.pending = null;
    const canvas = this.renderer.domElement;
    requestAnimationFrame(() => {
      if (!this.pending && !this.disposed) canvas.setAttribute('aria-busy', 'false');
    });
  }

  /** Lays a checker over the shapes through the unwrap's coordinates (or takes it off again). */
  showUnwrap(unwrap: Unwrap | null): void {
    const three = this.three;
    if (!three) return;
    for (const [mesh, was] of this.originals) {
      mesh.geometry.dispose();
      mesh.geometry = was.geometry;
      mesh.material = was.material;
    }
    this.originals.clear();
    if (unwrap) {
      this.checker ??= new three.MeshStandardMaterial({ map: checkerTexture(three), roughness: 0.85, metalness: 0 });
      unwrap.layouts.forEach((layout, i) => {
        const mesh = this.meshes[(layout.shape ?? i + 1) - 1];
        if (!mesh || layout.source !== mesh.geometry.attributes.position.count) return;
        this.originals.set(mesh, { geometry: mesh.geometry, material: mesh.material });
        mesh.geometry = laidOut(three, mesh.geometry, layout);
        mesh.material = this.checker!;
      });
    }
    this.draw();
  }

  /** The shapes, their three.js module and the model, for work that reads them or changes them in place (texturing: take the checker off first, `redraw` after). */
  parts(): { three: ThreeModule; meshes: Three.Mesh[]; model: Three.Object3D } | null {
    if (!this.three || !this.model) return null;
    return { three: this.three, meshes: this.meshes, model: this.model };
  }

  redraw(): void {
    this.draw();
  }

  dispose(): void {
    this.disposed = true;
    cancelAnimationFrame(this.frame);
    if (this.pending) (this.renderer?.getContext() as WebGL2RenderingContext | undefined)?.deleteSync(this.pending);
    this.pending = null;
    this.resize?.disconnect();
    this.controls?.dispose();
    this.showUnwrap(null);
    if (this.model) freeModel(this.model);
    if (this.checker) freeMaterial(this.checker);
    this.renderer?.dispose();
    // what three keeps of its own (its programs, the textures it made) leaves
    // the graphics card with the context now, not when the canvas is collected
    this.renderer?.forceContextLoss();
    this.renderer?.domElement.remove();
  }
}
