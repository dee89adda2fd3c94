// The initial load's size: index.html plus every script, style sheet, icon and
// module preload it names, with the modules those import statically, each
// compressed alone with gzip -9.
//
//   node web/scripts/load-size.mjs build/web/dist
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';

const dist = process.argv[2];
if (!dist) {
  console.error('usage: node load-size.mjs <dist folder>');
  process.exit(2);
}
const html = readFileSync(join(dist, 'index.html'), 'utf8');
const named = [...html.matchAll(/<(?:script|link)\b[^>]*?\b(?:src|href)="(\/[^"]+)"/g)].map((m) => m[1]);
const seen = new Set();
const queue = [...named];
while (queue.length > 0) {
  const path = queue.shift();
  if (seen.has(path)) continue;
  seen.add(path);
  if (!path.endsWith('.js')) continue;
  const text = readFileSync(join(dist, path), 'utf8');
  // esbuild writes static imports as import{...}from"./x.js" or import"./x.js"
  for (const m of text.matchAll(/(?:^|[;}\s])(?:import|export)\s*(?:[\w$*{}\s,]*?from\s*)?"(\.{1,2}\/[^"]+\.js)"/g)) {
    const dir = path.slice(0, path.lastIndexOf('/') + 1);
    queue.push(new URL(m[1], 'http://x' + dir).pathname);
  }
}
let total = gzipSync(readFileSync(join(dist, 'index.html')), { level: 9 }).length;
const rows = [['/index.html', total]];
for (const path of seen) {
  const bytes = gzipSync(readFileSync(join(dist, path)), { level: 9 }).length;
  rows.push([path, bytes]);
  total += bytes;
}
if (process.argv.includes('--files')) for (const [path, bytes] of rows) console.log(`${String(bytes).padStart(9)}  ${path}`);
console.log(`initial load: ${total} bytes gzip -9 (${rows.length} files)`);
