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
    ['main.tsx', 'lab.tsx', 'core.ts', 'assets.d.ts'].includes(path) || /^workers\/[\w-]+\.worker\.ts$/.test(path) || /^workers\/[\w-]+-processor\.ts$/.test(path) || /^styles\/[\w-]+\.css$/.test(path)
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

function sources(root) {
  const out = [];
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const full = join(dir, name);
      if (statSync(full).isDirectory()) walk(full);
      else if (/\.(tsx?|css)$/.test(name)) out.push(relative(root, full).split('\\').join('/'));
    }
  };
  walk(root);
  return out.sort();
}

// Reads a module as its code (comments blanked, line breaks kept, so an import
// in a comment is not read) and the text pieces of its string literals: a
// quoted string whole, a template string piece by piece between its
// expressions. Regular expression literals are skipped.
function scan(text) {
  const out = [];
  const pieces = [];
  let line = 1;
  let i = 0;
  let last = '';
  const stack = []; // open template strings: the brace depth of each ${ }
  let depth = 0;
  const blank = (from, to) => {
    for (let k = from; k < to; k++) out.push(text[k] === '\n' ? '\n' : ' ');
  };
  const readString = (quote) => {
    let piece = '';
    const at = line;
    out.push(text[i++]);
    while (i < text.length && text[i] !== quote && text[i] !== '\n') {
      if (text[i] === '\\') {
        piece += text[i + 1] ?? '';
        out.push(text[i++]);
      }
      piece += text[i];
      out.push(text[i++]);
    }
    if (i < text.length) out.push(text[i++]);
    pieces.push({ text: piece, line: at });
  };
  // a template piece runs from here to its end or its next ${
  const readTemplate = () => {
    let piece = '';
    const at = line;
    while (i < text.length) {
      const c = text[i];
      if (c === '\\') {
        piece += text[i + 1] ?? '';
        out.push(text[i++], text[i++] ?? '');
        continue;
      }
      if (c === '`') {
        out.push(text[i++]);
        stack.pop();
        pieces.push({ text: piece, line: at });
        return;
      }
      if (c === '$' && text[i + 1] === '{') {
        out.push(text[i++], text[i++]);
        depth += 1;
        stack[stack.length - 1] = depth;
        pieces.push({ text: piece, line: at });
        return;
      }
      if (c === '\n') line += 1;
      piece += c;
      out.push(text[i++]);
    }
  };
  while (i < text.length) {
    const c = text[i];
    const next = text[i + 1];
    if (c === '\n') {
      line += 1;
      out.push(text[i++]);
      continue;
    }
    if (c === '/' && next === '/') {
      const end = text.indexOf('\n', i);
      const stop = end < 0 ? text.length : end;
      blank(i, stop);
      i = stop;
      continue;
    }
    if (c === '/' && next === '*') {
      const end = text.indexOf('*/', i + 2);
      const stop = end < 0 ? text.length : end + 2;
      for (let k = i; k < stop; k++) if (text[k] === '\n') line += 1;
      blank(i, stop);
      i = stop;
      continue;
    }
    if (c === '/' && (last === '' || /[(,=:[!&|?{};+\-*%<>~^]/.test(last) || /\b(return|typeof|case|of|in)$/.test(out.slice(-8).join('')))) {
      // a regular expression literal
      let inClass = false;
      out.push(text[i++]);
      while (i < text.length && text[i] !== '\n') {
        const d = text[i];
        out.push(text[i++]);
        if (d === '\\') {
          out.push(text[i++] ?? '');
          continue;
        }
        if (d === '[') inClass = true;
        else if (d === ']') inClass = false;
        else if (d === '/' && !inClass) break;
      }
      last = 'x';
      continue;
    }
    if (c === "'" || c === '"') {
      readString(c);
      last = 'x';
      continue;
    }
    if (c === '`') {
      out.push(text[i++]);
      stack.push(depth);
      readTemplate();
      last = 'x';
      continue;
    }
    if (c === '{') depth += 1;
    if (c === '}') {
      if (stack.length > 0 && stack[stack.length - 1] === depth) {
        out.push(text[i++]);
        depth -= 1;
        readTemplate();
        last = 'x';
        continue;
      }
      depth -= 1;
    }
    if (!/\s/.test(c)) last = c;
    out.push(text[i++]);
  }
  return { code: out.join(''), pieces };
}

function code(text) {
  return scan(text).code;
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

function resolveImport(from, spec, known, root) {
  const base = posix.normalize(posix.join(posix.dirname(from), spec));
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, `${base}/index.ts`, `${base}/index.tsx`]) {
    if (known.has(candidate)) return candidate;
  }
  if (existsSync(join(root, base))) return base;
  return null;
}

/** Checks the tree under `root` (web/src unless a test names another). */
export function checkLayout(root = src) {
  const files = sources(root);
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
    const text = readFileSync(join(root, file), 'utf8');
    if (layer && layer !== 'platform' && /\.tsx?$/.test(file)) {
      for (const piece of scan(text).pieces) {
        if (piece.text.startsWith('/api/')) faults.push(`src/${file}:${piece.line}: a server path ('${piece.text.slice(0, 40)}'): only platform/ writes the server's paths (its typed clients)`);
      }
    }
    const targets = [];
    for (const { spec, line } of importsOf(text)) {
      const target = resolveImport(file, spec, known, root);
      if (!target) {
        if (!existsSync(join(root, posix.normalize(posix.join(posix.dirname(file), spec))))) faults.push(`src/${file}:${line}: imports '${spec}', which is not a file`);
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
