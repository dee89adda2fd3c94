// The page's layout check, a step of the build: every module of web/src sits in
// one of the layers below and imports only its own layer or a lower one; inside
// workspaces/ a module imports only its own workspace; no import closes a
// circle; only platform/ writes the server's paths. Entries (the page, the lab,
// the core library, workers and worklets, style sheets) stand above every layer
// and may import any module, but nothing imports an entry.
//
//   node web/scripts/check-layout.mjs [--quiet]
//
// Prints one line per fault (file, import, rule) and exits 1 when there is any.
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, posix, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

export const LAYERS = ['base', 'platform', 'services', 'ui', 'workspaces', 'workbench'];

const RULES = {
  base: 'base/ holds DOM-free logic and imports nothing but base/',
  platform: 'platform/ imports only base/ and platform/',
  services: 'services/ imports only base/, platform/ and services/',
  ui: 'ui/ imports only base/, platform/, services/ and ui/',
  workspaces: 'a workspace imports base/, platform/, services/, ui/ and its own folder',
  workbench: 'workbench/ may import every layer, never an entry',
};

const web = join(dirname(fileURLToPath(import.meta.url)), '..');
const src = join(web, 'src');

/** Entries stand above the layers: nothing imports them. */
function isEntry(path) {
  return (
    ['main.tsx', 'lab.tsx', 'core.ts', 'assets.d.ts'].includes(path) ||
    /^workers\/[\w-]+\.worker\.ts$/.test(path) ||
    /^workers\/[\w-]+-processor\.ts$/.test(path) ||
    /^styles\/[\w-]+\.css$/.test(path)
  );
}

function layerOf(path) {
  const first = path.split('/')[0];
  return LAYERS.includes(first) ? first : null;
}

/** The workspace a module of workspaces/ belongs to ("code" for workspaces/code/...). */
function workspaceOf(path) {
  const parts = path.split('/');
  return parts[0] === 'workspaces' && parts.length > 2 ? parts[1] : null;
}

function sources() {
  const out = [];
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const full = join(dir, name);
      if (statSync(full).isDirectory()) walk(full);
      else if (/\.(tsx?|css)$/.test(name)) out.push(relative(src, full).split('\\').join('/'));
    }
  };
  walk(src);
  return out.sort();
}

// Comments are blanked first (keeping line breaks), so an import in a comment is
// not read; text inside template strings is left out for the same reason.
function code(text) {
  return text.replace(/\/\*[\s\S]*?\*\/|(^|[^:'"`\\])\/\/[^\n]*/g, (m, lead = '') => lead + m.slice(lead.length).replace(/[^\n]/g, ' '));
}

const IMPORT = /(?:^|[;\s}])(?:import|export)\s+(?:type\s+)?(?:[\w$*{}\s,]*?\sfrom\s*)?(['"])([^'"\n]+)\1|\bimport\(\s*(['"])([^'"\n]+)\3\s*\)|@import\s+(['"])([^'"\n]+)\5/g;

function importsOf(text) {
  const out = [];
  const plain = code(text);
  for (const m of plain.matchAll(IMPORT)) {
    const spec = m[2] ?? m[4] ?? m[6];
    if (!spec.startsWith('.')) continue;
    const line = plain.slice(0, m.index).split('\n').length + (m[0].startsWith('\n') ? 1 : 0);
    out.push({ spec, line });
  }
  return out;
}

function resolveImport(from, spec, known) {
  const base = posix.normalize(posix.join(posix.dirname(from), spec));
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, `${base}/index.ts`, `${base}/index.tsx`]) {
    if (known.has(candidate)) return candidate;
  }
  if (existsSync(join(src, base))) return base;
  return null;
}

export function checkLayout() {
  const files = sources();
  const known = new Set(files);
  const faults = [];
  const edges = new Map();
  for (const file of files) {
    const layer = layerOf(file);
    if (!layer && !isEntry(file)) {
      faults.push(`src/${file}: not in a layer: every module sits in ${LAYERS.map((l) => `${l}/`).join(', ')}, or is an entry`);
      continue;
    }
    if (layer === 'workspaces' && !workspaceOf(file)) {
      faults.push(`src/${file}: not in a workspace: a module of workspaces/ sits in the folder of its workspace`);
    }
    const text = readFileSync(join(src, file), 'utf8');
    if (layer && layer !== 'platform' && /\.tsx?$/.test(file)) {
      code(text)
        .split('\n')
        .forEach((line, at) => {
          if (/(?<!platform)\/api\//.test(line)) faults.push(`src/${file}:${at + 1}: a server path: only platform/ writes '/api/' paths (its typed clients)`);
        });
    }
    const targets = [];
    for (const { spec, line } of importsOf(text)) {
      const target = resolveImport(file, spec, known);
      if (!target) {
        if (!existsSync(join(src, '..', posix.normalize(posix.join('src', posix.dirname(file), spec)))))
          faults.push(`src/${file}:${line}: imports '${spec}', which is not a file`);
        continue;
      }
      if (target.startsWith('..')) continue;
      targets.push(target);
      if (!layer) {
        if (isEntry(target) && !/\.css$/.test(target)) faults.push(`src/${file}:${line}: imports '${spec}' (src/${target}): an entry is imported by nothing`);
        continue;
      }
      const to = layerOf(target);
      const where = `src/${file}:${line}: imports '${spec}' (src/${target})`;
      if (!to) {
        faults.push(`${where}: a layer imports no entry and no module outside the layers`);
      } else if (LAYERS.indexOf(to) > LAYERS.indexOf(layer)) {
        faults.push(`${where}: runs up a layer (${layer}/ below ${to}/): ${RULES[layer]}`);
      } else if (layer === 'workspaces' && to === 'workspaces' && workspaceOf(file) !== workspaceOf(target)) {
        faults.push(`${where}: crosses workspaces (${workspaceOf(file)} into ${workspaceOf(target)}): ${RULES.workspaces}; a need of another workspace goes through a registry in services/`);
      }
    }
    edges.set(file, targets);
  }
  for (const circle of circles(edges)) {
    faults.push(`src/${circle[0]}: closes an import circle: ${circle.map((f) => `src/${f}`).join(' -> ')} -> src/${circle[0]}`);
  }
  return { files, faults };
}

/** Circles of the import graph (one per strongly connected group), each as a path through it. */
function circles(edges) {
  let index = 0;
  const order = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const groups = [];
  const visit = (node) => {
    order.set(node, index);
    low.set(node, index);
    index += 1;
    stack.push(node);
    onStack.add(node);
    for (const next of edges.get(node) ?? []) {
      if (!order.has(next)) {
        visit(next);
        low.set(node, Math.min(low.get(node), low.get(next)));
      } else if (onStack.has(next)) {
        low.set(node, Math.min(low.get(node), order.get(next)));
      }
    }
    if (low.get(node) === order.get(node)) {
      const group = [];
      let member;
      do {
        member = stack.pop();
        onStack.delete(member);
        group.push(member);
      } while (member !== node);
      const self = (edges.get(node) ?? []).includes(node);
      if (group.length > 1 || self) groups.push(group);
    }
  };
  for (const node of edges.keys()) if (!order.has(node)) visit(node);
  return groups.map((group) => pathThrough(group, edges));
}

function pathThrough(group, edges) {
  const members = new Set(group);
  const start = [...group].sort()[0];
  // shortest way back to the start, breadth first
  const back = new Map([[start, null]]);
  const queue = [start];
  while (queue.length > 0) {
    const node = queue.shift();
    for (const next of edges.get(node) ?? []) {
      if (!members.has(next)) continue;
      if (next === start) {
        const path = [];
        for (let at = node; at !== null; at = back.get(at)) path.unshift(at);
        return path;
      }
      if (!back.has(next)) {
        back.set(next, node);
        queue.push(next);
      }
    }
  }
  return [start];
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const { files, faults } = checkLayout();
  for (const fault of faults) console.error(fault);
  if (faults.length > 0) {
    console.error(`layout check: ${faults.length} fault(s) in web/src (rules: web/scripts/check-layout.mjs, docs/web.md "Layout")`);
    process.exit(1);
  }
  if (!process.argv.includes('--quiet')) console.log(`layout check: ${files.length} files, every import runs down or within its layer`);
}
