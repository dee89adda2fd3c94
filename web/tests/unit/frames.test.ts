import { test } from 'node:test';
import assert from 'node:assert/strict';
import { backgroundRef, checkLentTools, chooseVoice, gradientShare, regionSheet, regionTexts, layerNodeStyle, pcmToChannels, permissionGrant, prepareFramedDocument, themeIsLight, FRAME_CSP } from '../../src/core';
import { base64ToBytes, blobBase64, bytesToBase64, textToBase64 } from '../../src/base/base64';

test('a framed document: remote scripts and import maps out, shelf libraries in with what they need', async () => {
  const fetched: string[] = [];
  const html = [
    '<script src="https://cdn.example.com/three.js"></script>',
    "<script src='//cdn.example.com/x.js'/>",
    '<script type="importmap">{"imports":{"three":"https://cdn.example.com/three.js"}}</script>',
    '<script src="./local.js"></script>',
    '<script type="module">',
    "import { OrbitControls } from 'three/addons/controls/OrbitControls.js';",
    "import 'gsap';",
    "import { x } from './own.js';",
    "const later = await import('lodash');",
    '</script>',
  ].join('\n');
  const doc = await prepareFramedDocument(html, async (file) => {
    fetched.push(file);
    return `export const file = ${JSON.stringify(file)}; // é`;
  });
  assert.deepEqual(doc.notes, ['remote script https://cdn.example.com/three.js', 'remote script //cdn.example.com/x.js', 'import map (replaced by the local shelf)']);
  assert.deepEqual(doc.served, ['three', 'three/addons/controls/OrbitControls.js', 'gsap']);
  assert.deepEqual(doc.missing, ['lodash']);
  assert.deepEqual(fetched, ['three.js', 'three-orbit-controls.js', 'gsap.js']);
  assert.ok(doc.html.startsWith('<!doctype html><meta charset="utf-8">'));
  assert.ok(doc.html.includes(`<meta http-equiv="Content-Security-Policy" content="${FRAME_CSP}">`));
  assert.ok(FRAME_CSP.includes("connect-src 'none'"));
  assert.ok(!doc.html.includes('cdn.example.com'));
  assert.ok(doc.html.includes('<script src="./local.js"></script>'));
  const map = JSON.parse(/<script type="importmap">(.*?)<\/script>/.exec(doc.html)![1]);
  assert.deepEqual(Object.keys(map.imports), ['three', 'three/addons/controls/OrbitControls.js', 'gsap']);
  const text = Buffer.from(map.imports.gsap.replace('data:text/javascript;base64,', ''), 'base64').toString('utf8');
  assert.equal(text, 'export const file = "gsap.js"; // é');
});

test('bare imports of a minified document are found too', async () => {
  const doc = await prepareFramedDocument('<script type=module>import{gsap}from"gsap";export{OrbitControls}from\'three/addons/controls/OrbitControls.js\';const important=1;</script>', async () => '');
  assert.deepEqual(doc.served, ['gsap', 'three', 'three/addons/controls/OrbitControls.js']);
  assert.deepEqual(doc.missing, []);
});

test('a large library survives the chunked encoding', async () => {
  const big = 'é'.repeat(40_000) + 'end';
  const doc = await prepareFramedDocument("<script type=module>import 'gsap'</script>", async () => big);
  const map = JSON.parse(/<script type="importmap">(.*?)<\/script>/.exec(doc.html)![1]);
  assert.equal(Buffer.from(map.imports.gsap.split(',')[1], 'base64').toString('utf8'), big);
});

test('base64 of bytes, of UTF-8 text and of a blob, and back', async () => {
  const bytes = Uint8Array.from({ length: 70_000 }, (_, i) => (i * 31) & 0xff);
  const want = Buffer.from(bytes).toString('base64');
  assert.equal(bytesToBase64(bytes), want);
  assert.equal(await blobBase64(new Blob([bytes])), want);
  assert.deepEqual(base64ToBytes(want), bytes);
  assert.equal(textToBase64('Grüße ✓'), Buffer.from('Grüße ✓', 'utf8').toString('base64'));
  assert.throws(() => base64ToBytes('not base64!'));
});

test('a framed document: only a real src is a source, only scripts import, and the map is always there', async () => {
  const importMap = (html: string) => JSON.parse(/<script type="importmap">(.*?)<\/script>/.exec(html)![1]).imports as Record<string, string>;
  const cases: [string, string, { notes: string[]; served: string[]; missing: string[] }][] = [
    ['a data-src attribute', '<script data-src="https://cdn.example.com/a.js">window.a = 1</script>', { notes: [], served: [], missing: [] }],
    ['upper-case SRC', '<SCRIPT SRC="https://cdn.example.com/b.js"></SCRIPT>', { notes: ['remote script https://cdn.example.com/b.js'], served: [], missing: [] }],
    ['a data-type attribute', '<script data-type="importmap" type="module">import "gsap"</script>', { notes: [], served: ['gsap'], missing: [] }],
    ['words in the markup', '<p>import "gsap", or import("three")</p><template>import { x } from "lodash"</template>', { notes: [], served: [], missing: [] }],
    ['data blocks', '<script type="x-shader/x-vertex">import "gsap"</script><script type="application/json">{"a": "import \'three\'"}</script>', { notes: [], served: [], missing: [] }],
    ['a classic script', '<script>import("gsap").then(() => {})</script>', { notes: [], served: ['gsap'], missing: [] }],
    ['text beside a source', '<script src="./local.js">import "gsap"</script>', { notes: [], served: [], missing: [] }],
  ];
  for (const [what, html, want] of cases) {
    const doc = await prepareFramedDocument(html, async () => 'export default 1;');
    assert.deepEqual({ notes: doc.notes, served: doc.served, missing: doc.missing }, want, what);
    assert.deepEqual(Object.keys(importMap(doc.html)), want.served, what);
  }
  // a document's own map is gone even when the shelf serves nothing: an empty one stands in its place
  const replaced = await prepareFramedDocument('<script type="importmap">{"imports":{"x":"https://cdn.example.com/x.js"}}</script><p>still</p>', async () => '');
  assert.deepEqual(importMap(replaced.html), {});
  assert.ok(!replaced.html.includes('cdn.example.com') && replaced.html.endsWith('<p>still</p>'));
});

test('node style layers: default, preset, override, preference', () => {
  const base = layerNodeStyle(null, null, null);
  assert.equal(base.color, '#1e1e1e');
  assert.equal(base.bevelSegments, 4);
  // an override naming a preset that is not there applies only its own keys
  const own = layerNodeStyle({ preset: 'nowhere', roughness: 0.9, metalness: 'shiny', _comment: 'x' }, null, null);
  assert.deepEqual({ ...own }, { ...base, roughness: 0.9 });
  const layered = layerNodeStyle({ preset: 'chrome', roughness: 0.5 }, { color: '#3a3a3a', roughness: 0.08, clearcoat: 1 }, { color: '#ff0000' });
  assert.equal(layered.color, '#ff0000');
  assert.equal(layered.roughness, 0.5);
  assert.equal(layered.clearcoat, 1);
  const versioned = layerNodeStyle(null, null, { version: 1, base: { material: { metalness: 0.2 }, geometry: { depth: 0.4 }, gradient: { enabled: true, mode: 'radial', color: '#000', angle: 90 }, shape: { svg: null } } });
  assert.equal(versioned.metalness, 0.2);
  assert.equal(versioned.depth, 0.4);
  assert.equal(versioned.gradientEnabled, true);
  assert.equal(versioned.gradientMode, 'radial');
  assert.equal(versioned.shapeSvg, null);
});

test('a versioned node style: the override of the node kind over the base', () => {
  const preference = {
    version: 1,
    base: { material: { color: '#111111', metalness: 0.5 }, geometry: { depth: 0.3 } },
    overrides: { file: { material: { color: '#ff8800' }, gradient: { enabled: true, color: '#000000' } }, directory: { material: { metalness: 0 } } },
  };
  const cases: [string, unknown, 'file' | 'directory' | 'symbol' | undefined, Record<string, unknown>][] = [
    ['a file node (the default kind)', preference, undefined, { color: '#ff8800', metalness: 0.5, depth: 0.3, gradientEnabled: true, gradientColor: '#000000' }],
    ['a file node', preference, 'file', { color: '#ff8800', metalness: 0.5, depth: 0.3, gradientEnabled: true }],
    ['a folder node', preference, 'directory', { color: '#111111', metalness: 0, depth: 0.3, gradientEnabled: undefined }],
    ['a kind without an override', preference, 'symbol', { color: '#111111', metalness: 0.5 }],
    ['an override that is no object', { ...preference, overrides: { file: 'orange' } }, 'file', { color: '#111111' }],
  ];
  for (const [what, pref, kind, want] of cases) {
    const style = layerNodeStyle(null, null, pref, kind) as unknown as Record<string, unknown>;
    for (const [key, value] of Object.entries(want)) assert.equal(style[key], value, `${what}: ${key}`);
  }
});

test('the shipped node style read through fetch: uncached, the named preset first, a missing or broken file skipped', async () => {
  const { shippedNodeStyle } = await import('../../src/workspaces/code/graph/style/nodeStyle');
  const base = layerNodeStyle(null, null, null);
  const cases: [string, Record<string, unknown>, unknown][] = [
    // the preset is a 404: only the override's own keys count
    ['a preset that does not exist', { '/config/node-material.json': { preset: 'nowhere', roughness: 0.9, metalness: 'shiny', _comment: 'x' } }, { ...base, roughness: 0.9 }],
    ['a preset that exists', { '/config/node-material.json': { preset: 'chrome', roughness: 0.5 }, '/config/presets/chrome.json': { color: '#3a3a3a', roughness: 0.08, clearcoat: 1 } }, { ...base, color: '#3a3a3a', roughness: 0.5, clearcoat: 1 }],
    ['a broken override file', { '/config/node-material.json': '{"preset": "chrome",' }, base],
    ['no override file', {}, base],
  ];
  const real = globalThis.fetch;
  try {
    for (const [what, files, want] of cases) {
      const asked: string[] = [];
      globalThis.fetch = (async (input: RequestInfo | URL, init?: RequestInit) => {
        const path = String(input);
        asked.push(`${path} ${init?.cache}`);
        if (!(path in files)) return new Response('Not found', { status: 404 });
        const body = files[path];
        return new Response(typeof body === 'string' ? body : JSON.stringify(body), { headers: { 'content-type': 'application/json' } });
      }) as typeof fetch;
      const shipped = await shippedNodeStyle();
      assert.deepEqual({ ...layerNodeStyle(shipped.override, shipped.preset, null) }, want, what);
      assert.ok(asked.every((line) => line.endsWith(' no-store')), `${what}: ${asked.join(', ')}`);
    }
  } finally {
    globalThis.fetch = real;
  }
});

test('what a permission grants: its description, a call or event by its own name, and nothing for an unknown name', () => {
  const cases: [string, string | null][] = [
    ['images:gallery', 'See and delete the images you generated'],
    ['plugin:chat', 'Talk with its own agent and assistant chat, and lend it tools'],
    ['readImage', 'Only readImage, of “Generate images with your image providers (spends your credits)”'],
    ['workspace:project-changed', 'Only workspace:project-changed, of “See which project is open”'],
    ['telepathy:read', null],
    ['constructor', null],
    ['toString', null],
  ];
  for (const [name, want] of cases) assert.equal(permissionGrant(name), want, name);
});

test('lent tool calls: preludes carry error answers too; a page that closes settles its pending call at once', async () => {
  const { answerFromPage, callLentTool, lend, pageClosed, preludeContext } = await import('../../src/services/plugins/lending');
  const tool = (name: string, prelude?: Record<string, unknown>) => ({ name, description: 'a tool', parameters: { type: 'object' }, sight: false, ...(prelude ? { prelude } : {}) });
  const answers: Record<string, { output: string; isError: boolean }> = {
    board: { output: '3 rows', isError: false },
    broken: { output: 'the board is not drawn yet', isError: true },
    quiet: { output: '  ', isError: false },
  };
  lend({
    pluginId: 'demo',
    pageId: 'page-answers',
    purpose: 'chat',
    tools: ['board', 'broken', 'quiet'].map((name) => tool(name, { brief: true })),
    send: (callId, name) => void answerFromPage('demo', 'page-answers', callId, answers[name]!),
  });
  assert.deepEqual(await preludeContext('demo', 'chat'), { text: '[board] 3 rows\n[broken] the board is not drawn yet', images: [] });
  pageClosed('page-answers');

  // a page that never answers: closing it settles the call with the closing text, not the 30 s one
  const sent: string[] = [];
  lend({ pluginId: 'slow', pageId: 'page-silent', purpose: 'chat', tools: [tool('think')], send: (callId) => void sent.push(callId) });
  const pending = callLentTool('slow', 'think', {});
  assert.equal(sent.length, 1);
  pageClosed('page-silent');
  assert.deepEqual(await pending, { output: "The plugin's page closed before it answered.", isError: true });
  assert.equal(answerFromPage('slow', 'page-silent', sent[0]!, { output: 'late', isError: false }), false);
  assert.deepEqual(await callLentTool('slow', 'think', {}), { output: "think can't run: the plugin's page is closed. Ask the user to open it, then try again.", isError: true });
});

test('the desktop bridge answers only the top frame', async () => {
  const { bridge, invoke, NoDesktopShell } = await import('../../src/platform/bridge');
  const calls: string[] = [];
  const desktop = { core: { invoke: async (name: string) => {
        calls.push(name);
        return 'a token';
      }, Channel: class {} } };
  const global = globalThis as { window?: unknown };
  const before = global.window;
  try {
    // a framed page finds something that looks like the bridge on its window: it is never used
    global.window = { __QUORVANE_BRIDGE__: desktop, top: {} };
    assert.equal(bridge(), undefined);
    await assert.rejects(invoke('local_token'), NoDesktopShell);
    const top: Record<string, unknown> = { __QUORVANE_BRIDGE__: desktop };
    top.top = top;
    global.window = top;
    assert.equal(bridge(), desktop);
    assert.equal(await invoke('local_token'), 'a token');
  } finally {
    global.window = before;
  }
  assert.deepEqual(calls, ['local_token']);
});

test('light themes by the surface colour', () => {
  const cases: [string, boolean][] = [['#fff', true], ['#ffffff', true], ['#1e1e1e', false], ['rgb(240, 240, 240)', true], ['rgba(10,10,10,0.5)', false], ['#808080', true], ['#7f7f7f', false], ['nonsense', false]];
  for (const [surface, light] of cases) assert.equal(themeIsLight(surface), light, surface);
});

test('lent tools: at most 31, names, descriptions, parameters', () => {
  const tool = (name: string, extra: Record<string, unknown> = {}) => ({ name, description: 'does it', ...extra });
  const cases: [unknown, string | null][] = [
    [Array.from({ length: 31 }, (_, i) => tool(`t_${i}`)), null],
    [Array.from({ length: 32 }, (_, i) => tool(`t_${i}`)), 'setChatTools takes at most 31 tools'],
    [[tool('ok'), tool('Bad-Name')], 'tool 2: name must be lower_snake_case, a letter first, 64 at most'],
    [[tool('_x')], 'tool 1: name must be lower_snake_case, a letter first, 64 at most'],
    [[tool('a'.repeat(65))], 'tool 1: name must be lower_snake_case, a letter first, 64 at most'],
    [[tool('same'), tool('same')], 'tool 2: the name same is used twice'],
    [[tool('x', { description: '' })], 'tool 1: description must be 1 to 8000 characters'],
    [[tool('x', { parameters: { type: 'array' } })], 'tool 1: parameters must be a JSON Schema object of type "object"'],
    [[], null],
  ];
  for (const [tools, want] of cases) assert.equal(checkLentTools(tools), want);
});

test("the studio's voice: the chosen provider when it has a key, else the first that has one", () => {
  const providers = [
    { id: 'deepgram', configured: false, voices: [{ id: 'aura' }] },
    { id: 'fish', configured: true, voices: [{ id: 'f1' }, { id: 'f2' }] },
    { id: 'elevenlabs', configured: true, voices: [{ id: 'e1' }] },
  ];
  const cases: [Record<string, unknown> | null, ReturnType<typeof chooseVoice>][] = [
    [null, { provider: 'fish' }],
    [{ 'speech.provider': 'elevenlabs', 'speech.voice': 'e1' }, { provider: 'elevenlabs', voice: 'e1' }],
    // a voice of another provider is not sent to this one
    [{ 'speech.provider': 'elevenlabs', 'speech.voice': 'f2' }, { provider: 'elevenlabs' }],
    [{ 'speech.provider': 'deepgram', 'speech.voice': 'aura' }, { provider: 'fish' }],
  ];
  for (const [prefs, want] of cases) assert.deepEqual(chooseVoice(providers, prefs), want, JSON.stringify(prefs));
  // without any key the server is still asked, so its refusal names what is missing
  assert.deepEqual(chooseVoice(providers.map((p) => ({ ...p, configured: false })), { 'speech.provider': 'fish' }), { provider: 'fish' });
  assert.equal(chooseVoice([], null), null);
});

test('PCM pieces: little-endian samples split per channel, a torn frame left out', () => {
  const bytes = new Uint8Array([0x00, 0x40, 0x00, 0xc0, 0xff, 0x7f, 0x00, 0x80, 0x01]);
  const [left, right] = pcmToChannels(bytes, 2);
  assert.deepEqual([...left!], [0.5, 32767 / 32768]);
  assert.deepEqual([...right!], [-0.5, -1]);
  assert.equal(pcmToChannels(bytes, 1)[0]!.length, 4);
});

test('region style sheets: nested under their region, unknown regions and unbalanced sheets left out', () => {
  const sheets = regionTexts({ editor: 'color: red;\n.x { color: blue; }', explorer: '} body { display: none; } .y {', nowhere: 'color: red;', agent: '   ', titlebar: '/* } */ content: "}";' });
  assert.deepEqual(Object.keys(sheets), ['editor', 'explorer', 'titlebar']);
  assert.equal(regionSheet(sheets), '.channel-view {\ncolor: red;\n.x { color: blue; }\n}\n.titlebar {\n/* } */ content: "}";\n}');
  assert.deepEqual(backgroundRef('plugin:probe/glow'), { pluginId: 'probe', backgroundId: 'glow' });
  assert.equal(backgroundRef('plugin:probe'), null);
});

test('gradient shares: linear as CSS angles run, radial from the centre to the corners', () => {
  const box = { minX: -1, maxX: 1, minY: -0.5, maxY: 0.5 };
  const cases: ['linear' | 'radial', number, number, number, number][] = [
    ['linear', 0, 0, -0.5, 0], // 0° runs upwards: the bottom edge has the first colour
    ['linear', 0, 0, 0.5, 1],
    ['linear', 90, -1, 0, 0], // 90° runs to the right
    ['linear', 90, 1, 0, 1],
    ['linear', 180, 0, -0.5, 1],
    ['linear', 45, 1, 0.5, 1], // the line reaches the corners
    ['linear', 45, 0, 0, 0.5],
    ['radial', 0, 0, 0, 0],
    ['radial', 0, 1, 0.5, 1],
    ['radial', 0, 2, 2, 1], // clamped
  ];
  for (const [mode, angle, x, y, want] of cases) assert.ok(Math.abs(gradientShare(mode, angle, x, y, box) - want) < 1e-9, `${mode} ${angle}° at ${x},${y}`);
});

test('stall watch: a hang is named while it lasts, only the first counts, a hidden page never stalls', async () => {
  const { stallWatch } = await import('../../src/workbench/frames/stallGuard');
  // the worker runs the function from its text: it must stand on its own
  const fromText = new Function(`return (${stallWatch.toString()})`)() as typeof stallWatch;
  const saved: { at: number; stalledMs: number; sections: string[] }[] = [];
  const watch = fromText(5000, (record) => saved.push(record));
  watch.ping({ sections: ['probe'] }, 1000);
  watch.tick(5900);
  assert.equal(saved.length, 0);
  // the page hangs: the worker's own clock names it before any ping comes back
  watch.tick(6500);
  assert.deepEqual(saved, [{ at: 1000, stalledMs: 5500, sections: ['probe'] }]);
  watch.tick(7500);
  watch.ping({ sections: ['probe'] }, 9000);
  assert.deepEqual(saved.at(-1), { at: 1000, stalledMs: 8000, sections: ['probe'] });
  // a later gap is not the first one
  const count = saved.length;
  watch.tick(20_000);
  watch.ping({}, 21_000);
  assert.equal(saved.length, count);

  // hidden: the page's timers are throttled, which is no stall
  const quiet: unknown[] = [];
  const hidden = fromText(5000, (record) => quiet.push(record));
  hidden.ping({ sections: ['a'] }, 0);
  hidden.ping({ sections: ['a'], hidden: true }, 500);
  hidden.tick(60_000);
  hidden.ping({ sections: ['a'], hidden: true }, 60_500);
  hidden.ping({ sections: ['a'] }, 61_000);
  hidden.tick(62_000);
  assert.deepEqual(quiet, []);
});
