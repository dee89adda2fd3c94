// Prepares a framed document (a living wallpaper or a theme's HTML section):
// nothing from the network, bare imports served from the shelf as data:
// modules, and a policy that lets the frame connect nowhere.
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

const CHUNK = 32_768;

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

/** The bare specifiers a document's scripts import: static, side-effect and dynamic. */
export function bareImports(html: string): string[] {
  const found: string[] = [];
  const patterns = [
    // a minified document needs no space: import{a}from"three"
    /\b(?:import|export)\b[^'"`;]*?\bfrom\s*(['"])([^'"]+)\1/g,
    /\bimport\s*(['"])([^'"]+)\1/g,
    /\bimport\s*\(\s*(['"])([^'"]+)\1\s*\)/g,
  ];
  for (const pattern of patterns) {
    for (const m of html.matchAll(pattern)) if (isBare(m[2]) && !found.includes(m[2])) found.push(m[2]);
  }
  return found;
}

/** UTF-8 bytes of a text as Base64; the bytes become characters a chunk at a time (argument limits). */
export function base64Utf8(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let binary = '';
  for (let at = 0; at < bytes.length; at += CHUNK) binary += String.fromCharCode(...bytes.subarray(at, at + CHUNK));
  return btoa(binary);
}

export async function prepareFramedDocument(html: string, fetchLibrary: (file: string, specifier: string) => Promise<string>): Promise<PreparedDocument> {
  const notes: string[] = [];
  let body = html.replace(/<script\b([^>]*?)(?:\/>|>[\s\S]*?<\/script\s*>)/gi, (whole, attrs: string) => {
    const src = /\bsrc\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+))/i.exec(attrs);
    const address = src ? (src[1] ?? src[2] ?? src[3] ?? '') : '';
    if (src && isRemote(address)) {
      notes.push(`remote script ${address}`);
      return '';
    }
    if (/\btype\s*=\s*["']?importmap\b/i.test(attrs)) {
      notes.push('import map (replaced by the local shelf)');
      return '';
    }
    return whole;
  });

  const wanted = bareImports(body);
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
    imports[specifier] = `data:text/javascript;base64,${base64Utf8(await fetchLibrary(entry.file, specifier))}`;
  }
  const head = served.length ? `<script type="importmap">${JSON.stringify({ imports }).replace(/</g, '\\u003c')}</script>` : '';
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
