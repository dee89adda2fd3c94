// The page's own icons, taken from well-kept icon packages and served under
// the names the page asks for, and the licences that come with them. Fonts
// come in through src/styles/fonts.css, bundled by esbuild.
import { cp, mkdir, readFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';

const DEVICON = 'devicon/icons';
const MATERIAL = 'material-icon-theme/icons';
const LUCIDE = 'lucide-static/icons';
const LOBE = '@lobehub/icons-static-svg/icons';
const LOBE_PNG = '@lobehub/icons-static-png/dark';

/** Language and file icons under /icons/. */
const ICONS = {
  'c-original.svg': `${DEVICON}/c/c-original.svg`,
  'cplusplus-plain.svg': `${DEVICON}/cplusplus/cplusplus-plain.svg`,
  'csharp-plain.svg': `${DEVICON}/csharp/csharp-plain.svg`,
  'css3-original.svg': `${DEVICON}/css3/css3-original.svg`,
  'css3-mark.svg': `${DEVICON}/css3/css3-plain.svg`,
  'css3-round.svg': `${MATERIAL}/css.svg`,
  'go-original.svg': `${DEVICON}/go/go-original.svg`,
  'html5-original.svg': `${DEVICON}/html5/html5-original.svg`,
  'html5-mark.svg': `${DEVICON}/html5/html5-plain.svg`,
  'html5-round.svg': `${MATERIAL}/html.svg`,
  'javascript-original.svg': `${DEVICON}/javascript/javascript-original.svg`,
  'javascript-mark.svg': `${DEVICON}/javascript/javascript-plain.svg`,
  'javascript-round.svg': `${MATERIAL}/javascript.svg`,
  'typescript-original.svg': `${DEVICON}/typescript/typescript-original.svg`,
  'typescript-mark.svg': `${DEVICON}/typescript/typescript-plain.svg`,
  'typescript-round.svg': `${MATERIAL}/typescript.svg`,
  'python-original.svg': `${DEVICON}/python/python-original.svg`,
  'react-original.svg': `${DEVICON}/react/react-original.svg`,
  'rust-original.svg': `${DEVICON}/rust/rust-original.svg`,
  'folder.svg': `${MATERIAL}/folder.svg`,
  'project-root.svg': `${MATERIAL}/folder-root.svg`,
  'file-code.svg': `${LUCIDE}/file-code.svg`,
  'circle.svg': `${LUCIDE}/circle.svg`,
  'rounded-square.svg': `${LUCIDE}/square.svg`,
  'shield.svg': `${LUCIDE}/shield.svg`,
};

/** The drawn symbols of the 3D graph under /icons/symbols/. */
const SYMBOLS = { 'css.svg': `${MATERIAL}/css.svg`, 'html.svg': `${MATERIAL}/html.svg`, 'js.svg': `${MATERIAL}/javascript.svg`, 'ts.svg': `${MATERIAL}/typescript.svg` };

/**
 * Folder icons under /icons/folders/, by the folder name they stand for.
 * Names that mean the same share one picture (api, routes and router; css,
 * styles and sass; store and reducers; db and database).
 */
const FOLDERS = {
  '.github': 'folder-github', '.vscode': 'folder-vscode', _default: 'folder', actions: 'folder-ngrx-actions.clone', api: 'folder-routes', app: 'folder-app',
  assets: 'folder-resource', auth: 'folder-secure', build: 'folder-dist', components: 'folder-components', config: 'folder-config', constants: 'folder-constant',
  context: 'folder-context', core: 'folder-core', css: 'folder-css', database: 'folder-database', db: 'folder-database', docker: 'folder-docker', docs: 'folder-docs',
  effects: 'folder-ngrx-effects.clone', facade: 'folder-ngrx-entities.clone', firebase: 'folder-firebase', fonts: 'folder-font', graphql: 'folder-graphql',
  helpers: 'folder-helper', hooks: 'folder-hook', i18n: 'folder-i18n', images: 'folder-images', interceptors: 'folder-interceptor', interfaces: 'folder-interface',
  layout: 'folder-layout', mail: 'folder-mail', middleware: 'folder-middleware', models: 'folder-class', modules: 'folder-plugin', nginx: 'folder-nginx',
  node_modules: 'folder-node', pipes: 'folder-pipe', providers: 'folder-controller', reducers: 'folder-store', router: 'folder-routes', routes: 'folder-routes',
  sass: 'folder-css', selector: 'folder-ngrx-selectors.clone', services: 'folder-controller', shared: 'folder-shared', src: 'folder-src', store: 'folder-store',
  styles: 'folder-css', target: 'folder-target', utils: 'folder-utils',
};

/** Marks of model providers and command-line agents under /ai-providers-icons/. */
const PROVIDERS = {
  'anthropic.svg': `${LOBE}/anthropic.svg`, 'claude-code.svg': `${LOBE}/claudecode.svg`, 'claude-code (Copy).svg': `${LOBE}/claudecode.svg`,
  'copilot.svg': `${LOBE}/githubcopilot.svg`, 'cursor.svg': `${LOBE}/cursor.svg`, 'gemini.svg': `${LOBE}/gemini.svg`, 'glm.svg': `${LOBE}/zhipu.svg`,
  'grok.svg': `${LOBE}/grok.svg`, 'kimi.svg': `${LOBE}/kimi.svg`, 'mimo.svg': `${LOBE}/xiaomimimo.svg`, 'mistral.svg': `${LOBE}/mistral.svg`,
  'openai.svg': `${LOBE}/openai.svg`, 'opencode.svg': `${LOBE}/opencode.svg`, 'openrouter.svg': `${LOBE}/openrouter.svg`, 'venice.png': `${LOBE_PNG}/venice.png`,
};

/** The packages the pictures and fonts come from, each with its licence file. */
export const ASSET_PACKAGES = [
  'devicon', 'material-icon-theme', 'lucide-static', '@lobehub/icons-static-svg', '@lobehub/icons-static-png',
  '@fontsource-variable/inter', '@fontsource-variable/source-sans-3', '@fontsource-variable/manrope', '@fontsource-variable/jetbrains-mono',
  '@fontsource-variable/fira-code', '@fontsource-variable/cascadia-code', '@fontsource-variable/source-code-pro', '@fontsource-variable/plus-jakarta-sans',
  '@fontsource-variable/work-sans', '@fontsource-variable/dm-sans', '@fontsource-variable/figtree', '@fontsource-variable/outfit',
  '@fontsource/anton', '@fontsource/archivo-black', '@fontsource/pacifico', '@fontsource/comic-neue',
];

/** Every served path and the package file it is. */
export function pageAssetTable() {
  const rows = [];
  for (const [name, from] of Object.entries(ICONS)) rows.push([`icons/${name}`, from]);
  for (const [name, from] of Object.entries(SYMBOLS)) rows.push([`icons/symbols/${name}`, from]);
  for (const [name, icon] of Object.entries(FOLDERS)) rows.push([`icons/folders/${name}.svg`, `${MATERIAL}/${icon}.svg`]);
  for (const [name, from] of Object.entries(PROVIDERS)) rows.push([`ai-providers-icons/${name}`, from]);
  return rows;
}

export async function copyPageAssets(modules, dist) {
  for (const [to, from] of pageAssetTable()) {
    await mkdir(dirname(join(dist, to)), { recursive: true });
    await cp(join(modules, from), join(dist, to));
  }
}

const MIT = `Permission is hereby granted, free of charge, to any person obtaining a copy of this software and
associated documentation files (the "Software"), to deal in the Software without restriction, including
without limitation the rights to use, copy, modify, merge, publish, distribute, sublicense, and/or sell
copies of the Software, and to permit persons to whom the Software is furnished to do so, subject to the
following conditions:

The above copyright notice and this permission notice shall be included in all copies or substantial
portions of the Software.

THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED, INCLUDING BUT NOT
LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO
EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER IN
AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM, OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE
OR OTHER DEALINGS IN THE SOFTWARE.`;

/** One text naming every package the pictures and fonts come from, with its licence. */
export async function licenceText(modules) {
  const parts = ['Pictures and fonts of the studio page, and the licences they come under.\n'];
  for (const name of ASSET_PACKAGES) {
    const manifest = JSON.parse(await readFile(join(modules, name, 'package.json'), 'utf8'));
    let text = '';
    for (const file of ['LICENSE', 'LICENSE.md', 'LICENSE.txt']) {
      text = await readFile(join(modules, name, file), 'utf8').catch(() => '');
      if (text) break;
    }
    // a package that names its licence without shipping the text gets the licence's standard text
    if (!text && manifest.license === 'MIT') text = `Copyright (c) ${typeof manifest.author === 'string' ? manifest.author : (manifest.author?.name ?? 'the authors')}\n\n${MIT}`;
    parts.push(`== ${name} ${manifest.version} (${manifest.license})\n\n${text.trim()}\n`);
  }
  return parts.join('\n');
}

// `node pageAssets.mjs` writes the licence file kept in the repository (public/licenses/).
if (import.meta.url === `file://${process.argv[1]}`) {
  const here = dirname(new URL(import.meta.url).pathname);
  const { writeFile } = await import('node:fs/promises');
  await mkdir(join(here, 'public', 'licenses'), { recursive: true });
  await writeFile(join(here, 'public', 'licenses', 'page-assets.txt'), await licenceText(join(here, 'node_modules')));
}
