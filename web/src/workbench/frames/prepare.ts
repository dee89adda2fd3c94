// Prepares a framed document (a living wallpaper or a theme's HTML section):
// nothing from the network, bare imports served from the shelf as data:
// modules, and a policy that lets the frame connect nowhere.
import { textToBase64 } from '../../base/base64';
import { SHELF } from './shelf';

export const FRAME_CSP = [
  "default-src 'none'",
  "style-src 'unsafe-inline'",
  "script-src 'unsafe-inline' blob: data:",
  'img-src data: blob:',
  'font-src data:',
  'worker-src blob:',
  "connect-src 'none'",
].join('; ');

export const FRAME_STYLE = 'html,body{margin:0;height:100%;overflow:hidden;background:transparent}';

export interface PreparedDocument {
  html: string;
  served: string[];
  missing: string[];
  notes: string[];
}

function isRemote(src: string): boolean {
  return /^(?:[a-z][a-z0-9+.-]*:)?\/\//i.test(src.trim());
}

export function isBare(specifier: string): boolean {
  return !/^[a-z][a-z0-9+.-]*:/i.test(specifier) && !specifier.startsWith('/') && !specifier.startsWith('./') && !specifier.startsWith('../');
}

/** The bare specifiers a script's code imports: static, side-effect and dynamic. */
export function bareImports(code: string): string[] {
  const found: string[] = [];
  const patterns = [
    // a minified document needs no space: import{a}from"three"
    /\b(?:import|export)\b[^'"`;]*?\bfrom\s*(['"])([^'"]+)\1/g,
    /\bimport\s*(['"])([^'"]+)\1/g,
    /\bimport\s*\(\s*(['"])([^'"]+)\1\s*\)/g,
  ];
  for (const pattern of patterns) {
    for (const m of code.matchAll(pattern)) if (isBare(m[2]) && !found.includes(m[2])) found.push(m[2]);
  }
  return found;
}

/** A start tag's attributes by lower-case name; a name without a value has "". */
function attributes(tag: string): Map<string, string> {
  const found = new Map<string, string>();
  for (const m of tag.matchAll(/([^\s"'>/=]+)(?:\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'=<>`]+)))?/g)) {
    const name = m[1].toLowerCase();
    if (!found.has(name)) found.set(name, m[2] ?? m[3] ?? m[4] ?? '');
  }
  return found;
}

const SCRIPT = /<script\b([^>]*?)(?:\/>|>([\s\S]*?)<\/script\s*>)/gi;

/** Module scripts and classic ones; data blocks (JSON, shaders, templates) import nothing. */
function runsAsScript(type: string | undefined): boolean {
  const t = (type ?? '').trim().toLowerCase();
  return t === '' || t === 'module' || /^(?:text|application)\/(?:x-)?(?:javascript|ecmascript)$/.test(t) || t === 'text/jscript';
}

export async function prepareFramedDocument(html: string, fetchLibrary: (file: string, specifier: string) => Promise<string>): Promise<PreparedDocument> {
  const notes: string[] = [];
  const code: string[] = [];
  let body = html.replace(SCRIPT, (whole, attrs: string, content: string | undefined) => {
    const attr = attributes(attrs);
    const src = attr.get('src');
    if (src !== undefined && isRemote(src)) {
      notes.push(`remote script ${src}`);
      return '';
    }
    if (attr.get('type')?.trim().toLowerCase() === 'importmap') {
      notes.push('import map (replaced by the local shelf)');
      return '';
    }
    // an element with a source runs that file, not its own text
    if (content && src === undefined && runsAsScript(attr.get('type'))) code.push(content);
    return whole;
  });

  // only what the scripts say counts: the same words in the markup import nothing
  const wanted = bareImports(code.join(';\n'));
  const served: string[] = [];
  const missing: string[] = [];
  const add = (specifier: string): void => {
    const entry = SHELF.find((e) => e.specifier === specifier);
    if (!entry) {
      if (!missing.includes(specifier)) missing.push(specifier);
      return;
    }
    if (served.includes(specifier)) return;
    for (const need of entry.needs) add(need);
    served.push(specifier);
  };
  for (const specifier of wanted) add(specifier);

  const imports: Record<string, string> = {};
  for (const specifier of served) {
    const entry = SHELF.find((e) => e.specifier === specifier)!;
    imports[specifier] = `data:text/javascript;base64,${textToBase64(await fetchLibrary(entry.file, specifier))}`;
  }
  // always a map, even an empty one: the document's own map was taken out
  const head = `<script type="importmap">${JSON.stringify({ imports }).replace(/</g, '\\u003c')}</script>`;
  body = `<!doctype html><meta charset="utf-8"><meta http-equiv="Content-Security-Policy" content="${FRAME_CSP}"><style>${FRAME_STYLE}</style>${head}${body}`;
  return { html: body, served, missing, notes };
}

// The shelf's texts, fetched once per page load; a failure is forgotten so
// the next document tries again.
const fetched = new Map<string, Promise<string>>();

export function shelfLibrary(file: string, specifier: string): Promise<string> {
  let text = fetched.get(file);
  if (!text) {
    text = fetch(`/frame-libs/${file}`).then(async (response) => {
      if (!response.ok) throw new Error(`The frame library ${specifier} is missing (${response.status}).`);
      return response.text();
    });
    fetched.set(file, text);
    text.catch(() => fetched.delete(file));
  }
  return text;
}
