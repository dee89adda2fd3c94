// Builds the page: `dist/` (the bundle the desktop window and the browser load)
// and `lib/studio-core.mjs` (the page's DOM-free logic, for node --test and
// outside checks), and, with --tests, the unit tests as runnable modules.
//
//   node build.mjs --out <dir> [--api-base <url>] [--uv-engine <quorvane-uv.wasm>] [--tests]
//
// The UV engine is compiled by CMake (web/CMakeLists.txt); the page carries the
// module given by --uv-engine, or by QV_UV_ENGINE for copies built by tests.
import { copyPageAssets } from './pageAssets.mjs';
import { cp, mkdir, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

let esbuild;
try {
  esbuild = await import('esbuild');
} catch {
  console.error('web/node_modules is missing or incomplete: run scripts/setup (npm ci in web/).');
  process.exit(1);
}

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at >= 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}

const out = option('--out', join(here, 'out'));
const apiBase = option('--api-base', '');
const withTests = process.argv.includes('--tests');
const uvEngine = option('--uv-engine', process.env.QV_UV_ENGINE ?? '');
const dist = join(out, 'dist');

const define = {
  __QUORVANE_PUBLIC_API_BASE__: JSON.stringify(apiBase),
  'process.env.NODE_ENV': '"production"',
};

// Module preloads of the chunks an entry imports statically, so the browser
// fetches them alongside the entry rather than after parsing it.
// The 3D library is imported on demand, but the code graph needs it on the
// first screen: the main page preloads its chunk as well.
function preloadsOf(metafile, entry) {
  const outputs = Object.entries(metafile.outputs);
  const output = outputs.find(([file]) => file.endsWith(`/assets/${entry}.js`));
  if (!output) return '';
  const paths = output[1].imports.filter((i) => i.kind === 'import-statement' && i.path.endsWith('.js')).map((i) => i.path);
  if (entry === 'main') {
    for (const [file, o] of outputs) {
      const fromThree = (path) => path.includes('node_modules/three/');
      // the 3D editor's loaders and decoders wait for the editor
      const editorOnly = /node_modules\/three\/examples\/jsm\/(loaders|libs)\//.test(o.entryPoint ?? '');
      const isThree = file.endsWith('.js') && !editorOnly && (fromThree(o.entryPoint ?? '') || Object.keys(o.inputs).some(fromThree));
      if (isThree && !paths.includes(file)) paths.push(file);
    }
  }
  return paths.map((path) => `<link rel="modulepreload" crossorigin="anonymous" href="/assets/${path.split('/assets/')[1]}" />`).join('\n');
}

async function buildPage() {
  await rm(dist, { recursive: true, force: true });
  await mkdir(join(dist, 'assets'), { recursive: true });
  const result = await esbuild.build({
    entryPoints: {
      main: join(here, 'src/main.tsx'),
      lab: join(here, 'src/lab.tsx'),
      'uvEngine.worker': join(here, 'src/workers/uvEngine.worker.ts'),
      'layout.worker': join(here, 'src/workers/layout.worker.ts'),
      'findCheck.worker': join(here, 'src/workers/findCheck.worker.ts'),
      'png.worker': join(here, 'src/workers/png.worker.ts'),
      'pictureBytes.worker': join(here, 'src/workers/pictureBytes.worker.ts'),
      'mediaSession.worker': join(here, 'src/workers/mediaSession.worker.ts'),
      'design.worker': join(here, 'src/workers/design.worker.ts'),
      'unwrap.worker': join(here, 'src/workers/unwrap.worker.ts'),
      'texture.worker': join(here, 'src/workers/texture.worker.ts'),
      'shapes.worker': join(here, 'src/workers/shapes.worker.ts'),
      index: join(here, 'src/styles/index.css'),
    },
    outdir: join(dist, 'assets'),
    bundle: true,
    splitting: true,
    format: 'esm',
    chunkNames: 'chunks/[name]-[hash]',
    target: ['chrome110', 'safari16'],
    minify: true,
    // No source maps: the desktop embeds this folder whole, and the page's
    // error reports carry names from the minified code either way.
    sourcemap: false,
    define,
    jsx: 'automatic',
    metafile: true,
    logLevel: 'warning',
    legalComments: 'linked',
    // watlas's node branch imports "module"; the page never takes that branch
    external: ['module'],
    // fonts keep their package's names (family, subset, weight) with a content hash
    loader: { '.woff2': 'file', '.woff': 'file', '.ttf': 'file', '.eot': 'file', '.svg': 'file' },
    assetNames: '[name]-[hash]',
  });
  for (const [page, entry] of [
    ['index.html', 'main'],
    ['testing-lab.html', 'lab'],
  ]) {
    const html = await readFile(join(here, page), 'utf8');
    await writeFile(join(dist, page), html.replace('<!--module-preloads-->', preloadsOf(result.metafile, entry)));
  }
  await cp(join(here, 'public'), dist, { recursive: true });
  await copyPrebuiltModules();
  await copyPageAssets(join(here, 'node_modules'), dist);
  if (uvEngine) await cp(uvEngine, join(dist, 'assets', 'quorvane-uv.wasm'));
  // The microphone worklet is loaded by address (addModule), so it is one file of its own.
  await esbuild.build({
    entryPoints: [join(here, 'src/workers/hearing-processor.ts')],
    outfile: join(dist, 'audio', 'hearing-processor.js'),
    bundle: true,
    format: 'iife',
    target: ['chrome110', 'safari16'],
    minify: true,
    define,
    logLevel: 'warning',
  });
  await buildFrameLibs();
}

// Prebuilt WebAssembly shipped as they come, not compiled here: watlas's
// module beside unwrap.worker.js (its script asks for "watlas.wasm" next to
// itself), and three's Draco decoder for glTF (the wasm build, its wrapper
// and the script build for browsers without WebAssembly) under /three/draco/.
const WATLAS_WASM = join(here, 'node_modules/watlas/dist/watlas.wasm');
const DRACO = join(here, 'node_modules/three/examples/jsm/libs/draco/gltf');

async function copyPrebuiltModules() {
  await cp(WATLAS_WASM, join(dist, 'assets', 'watlas.wasm'));
  await mkdir(join(dist, 'three', 'draco'), { recursive: true });
  for (const file of ['draco_decoder.wasm', 'draco_wasm_wrapper.js', 'draco_decoder.js']) {
    await cp(join(DRACO, file), join(dist, 'three', 'draco', file));
  }
}

// The frame library shelf: the pinned three.js (with OrbitControls, which
// imports "three" through the framed document's import map) and GSAP, each one
// ES module, with a manifest of their sizes.
const SHELF = [
  { specifier: 'three', file: 'three.js', entry: 'three' },
  { specifier: 'three/addons/controls/OrbitControls.js', file: 'three-orbit-controls.js', entry: 'three/examples/jsm/controls/OrbitControls.js', external: true },
  { specifier: 'gsap', file: 'gsap.js', entry: 'gsap' },
];

async function buildFrameLibs() {
  const folder = join(dist, 'frame-libs');
  await mkdir(folder, { recursive: true });
  const libraries = [];
  for (const lib of SHELF) {
    const result = await esbuild.build({
      stdin: { contents: `export * from '${lib.entry}';${lib.specifier === 'gsap' ? ` export { default } from '${lib.entry}';` : ''}`, resolveDir: here },
      bundle: true,
      format: 'esm',
      minify: true,
      target: ['chrome110', 'safari16'],
      // only the bare name stays outside: the import map serves it
      plugins: lib.external ? [{ name: 'bare-external', setup: (b) => b.onResolve({ filter: /^three$/ }, () => ({ path: 'three', external: true })) }] : [],
      write: false,
      logLevel: 'warning',
      legalComments: 'inline',
    });
    const bytes = result.outputFiles[0].contents;
    await writeFile(join(folder, lib.file), bytes);
    libraries.push({ specifier: lib.specifier, file: lib.file, bytes: bytes.length });
  }
  await writeFile(join(folder, 'index.json'), JSON.stringify({ built: new Date().toISOString(), libraries }, null, 2) + '\n');
}

async function buildCore() {
  await esbuild.build({
    entryPoints: [join(here, 'src/core.ts')],
    outfile: join(out, 'lib/studio-core.mjs'),
    bundle: true,
    format: 'esm',
    platform: 'neutral',
    target: ['node20'],
    define,
    logLevel: 'warning',
  });
}

async function buildTests() {
  const unit = join(here, 'tests/unit');
  const files = (await readdir(unit)).filter((name) => name.endsWith('.test.ts'));
  await rm(join(out, 'tests/unit'), { recursive: true, force: true });
  await esbuild.build({
    entryPoints: files.map((name) => join(unit, name)),
    outdir: join(out, 'tests/unit'),
    outExtension: { '.js': '.mjs' },
    bundle: true,
    format: 'esm',
    platform: 'node',
    target: ['node20'],
    // packages are bundled in, as in the core (the tests run where no node_modules is);
    // watlas from its own build, with its module beside the tests, so they run it as the worker does
    plugins: [{ name: 'watlas-inside', setup: (b) => b.onResolve({ filter: /^watlas$/ }, () => ({ path: join(here, 'node_modules/watlas/dist/watlas.js') })) }],
    define,
    logLevel: 'warning',
  });
  await cp(WATLAS_WASM, join(out, 'tests/unit/watlas.wasm'));
}

await Promise.all([buildPage(), buildCore(), withTests ? buildTests() : null]);
