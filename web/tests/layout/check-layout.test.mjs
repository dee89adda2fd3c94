// The layout check on small trees: each fault it exists to find fails it, and
// a tree that keeps the rules passes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { checkLayout } from '../../scripts/check-layout.mjs';

/** A tree that keeps every rule; each case adds or replaces files. */
const GOOD = {
  'base/text.ts': "export const trim = (s: string) => s.trim();\n",
  'platform/api/files.ts': "import { trim } from '../../base/text';\nexport const filesPath = () => trim('/api/files');\n",
  'services/open.ts': "import { filesPath } from '../platform/api/files';\nexport const open = () => filesPath();\n",
  'ui/Button.tsx': "import { open } from '../services/open';\nexport const Button = () => open();\n",
  'workspaces/code/Editor.tsx': "import { Button } from '../../ui/Button';\nexport const Editor = () => Button();\n",
  'workspaces/code/Panel.tsx': "import { Editor } from './Editor';\nexport const Panel = () => Editor();\n",
  'workspaces/tasks/List.tsx': "import { trim } from '../../base/text';\nexport const List = () => trim(' ');\n",
  'workbench/Shell.tsx': "import { Panel } from '../workspaces/code/Panel';\nimport { List } from '../workspaces/tasks/List';\nexport const Shell = () => [Panel(), List()];\n",
  'main.tsx': "import { Shell } from './workbench/Shell';\nShell();\n",
};

function faultsOf(files) {
  const root = mkdtempSync(join(tmpdir(), 'qv-layout-'));
  try {
    for (const [path, text] of Object.entries({ ...GOOD, ...files })) {
      mkdirSync(dirname(join(root, path)), { recursive: true });
      writeFileSync(join(root, path), text);
    }
    return checkLayout(root).faults;
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
}

test('a tree that keeps the rules passes', () => {
  assert.deepEqual(faultsOf({}), []);
});

const CASES = [
  ['an import up a layer', { 'services/open.ts': "import { Button } from '../ui/Button';\nexport const open = () => Button();\n" }, 'runs up a layer (services/ below ui/)'],
  ['base/ importing the platform', { 'base/text.ts': "import { filesPath } from '../platform/api/files';\nexport const trim = (s: string) => s + filesPath();\n" }, 'runs up a layer (base/ below platform/)'],
  ['an import across workspaces', { 'workspaces/tasks/List.tsx': "import { Editor } from '../code/Editor';\nexport const List = () => Editor();\n" }, 'crosses workspaces (tasks into code)'],
  ['a circle', { 'base/text.ts': "import { other } from './other';\nexport const trim = (s: string) => s.trim() + other;\n", 'base/other.ts': "import { trim } from './text';\nexport const other = trim(' ');\n" }, 'closes an import circle'],
  ['an /api/ literal in a template outside platform/', { 'ui/Button.tsx': "import { open } from '../services/open';\nexport const Button = (id: string) => [open(), `/api/files/${id}`];\n" }, "a server path ('/api/files/"],
  ['an /api/ string outside platform/', { 'workspaces/code/Editor.tsx': "export const Editor = () => fetch('/api/search');\n" }, "a server path ('/api/search"],
  ['a module in no layer', { 'helpers/odd.ts': 'export const odd = 1;\n' }, 'src/helpers/odd.ts: not in a layer'],
  ['an entry imported', { 'workbench/Shell.tsx': "import './../main';\nexport const Shell = () => 1;\n" }, 'a layer imports no entry'],
  ['an import of a missing file', { 'ui/Button.tsx': "import { nothing } from '../services/nothing';\nexport const Button = () => nothing;\n" }, "imports '../services/nothing', which is not a file"],
];

for (const [name, files, fault] of CASES) {
  test(`fails on ${name}`, () => {
    const faults = faultsOf(files);
    assert.ok(
      faults.some((f) => f.includes(fault)),
      `expected a fault with "${fault}", got:\n${faults.join('\n')}`,
    );
  });
}

test('a comment that names an /api/ path or an import is no fault', () => {
  assert.deepEqual(faultsOf({ 'ui/Button.tsx': "// fetch('/api/files') and import x from '../workbench/Shell'\nimport { open } from '../services/open';\nexport const Button = () => open();\n" }), []);
});
