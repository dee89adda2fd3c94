import { test } from 'node:test';
import assert from 'node:assert/strict';
import { refusalField } from '../../src/ui/refusal';
import { bindings, comboOf, conflictOf, usableCombo, withBinding } from '../../src/workbench/shell/keybindings';
import { argsOf, draftOf, emptyDraft, recordOf, TOOL_FIELDS } from '../../src/workbench/settings/tools/customTool';
import { MCP_FIELDS, mcpDraftOf, mcpEntryOf } from '../../src/workbench/settings/mcp/mcpEntry';

test('a refusal lands on the field its sentence names', () => {
  const cases: [string, readonly string[], string | null][] = [
    ['url must start with http:// or https://', TOOL_FIELDS, 'url'],
    ["parameter 'city': must start with a lowercase letter", TOOL_FIELDS, 'parameter'],
    ['missing field `url` at line 1 column 80', TOOL_FIELDS, 'url'],
    ['timeout_ms must be 1..=300000', TOOL_FIELDS, 'timeout_ms'],
    ["'a': stdio transport requires a command", MCP_FIELDS, 'command'],
    ['tool already exists at this scope', ['url', 'script'], null],
  ];
  for (const [message, fields, want] of cases) assert.equal(refusalField(message, fields), want, message);
});

test('a key press makes one combo whatever the layout, and typing keys are refused', () => {
  const press = (key: string, code: string, mods: Partial<Record<'ctrlKey' | 'metaKey' | 'shiftKey' | 'altKey', boolean>> = {}) => ({ key, code, ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...mods });
  assert.equal(comboOf(press('A', 'KeyA', { ctrlKey: true, shiftKey: true })), 'Ctrl+Shift+A');
  assert.equal(comboOf(press('q', 'KeyA', { metaKey: true })), 'Ctrl+A');
  assert.equal(comboOf(press('Shift', 'ShiftLeft', { shiftKey: true })), null);
  assert.equal(usableCombo('Shift+K'), false);
  assert.equal(usableCombo('K'), false);
  assert.equal(usableCombo('Alt+K'), true);
  assert.equal(usableCombo('F5'), true);
});

test('overrides change one combo, a clash names the other shortcut, and the default drops the entry', () => {
  const over = withBinding({}, 'explorer', 'Ctrl+Alt+E');
  assert.deepEqual(over, { explorer: 'Ctrl+Alt+E' });
  assert.equal(bindings(over).explorer, 'Ctrl+Alt+E');
  assert.equal(conflictOf('explorer', 'Ctrl+Shift+A', over)?.label, 'Agent panel');
  assert.equal(conflictOf('agent', 'Ctrl+B', over), null, 'the old combo of a moved shortcut is free');
  assert.deepEqual(withBinding(over, 'explorer', 'Ctrl+B'), {});
  assert.deepEqual(bindings({ explorer: 3, bogus: 'Ctrl+X' }).explorer, 'Ctrl+B');
});

test('a custom tool goes to the server in its own kind with blank optional members left out', () => {
  const http = { ...emptyDraft(), name: 'weather', url: 'https://x/{{city}}', headers: 'Accept: json\nX-Key: {{key}}', timeout_ms: '' };
  assert.deepEqual(recordOf(http), { scope: 'user', name: 'weather', description: '', params: [], permission: 'none', remember: true, kind: 'http', method: 'GET', url: 'https://x/{{city}}', headers: { Accept: 'json', 'X-Key': '{{key}}' } });
  const bash = recordOf({ ...emptyDraft(), name: 'b', kind: 'bash', script: 'echo', timeout_ms: '500' });
  assert.deepEqual([bash.script, bash.shell, bash.timeout_ms, 'url' in bash, 'cwd' in bash], ['echo', 'bash', 500, false, false]);
  const back = draftOf({ name: 'weather', kind: 'http', method: 'POST', url: 'u', headers: { A: 'b' }, params: [{ name: 'n', type: 'number', required: true }], scope: 'workspace' });
  assert.deepEqual([back.scope, back.method, back.headers, back.params[0]!.type], ['workspace', 'POST', 'A: b', 'number']);
  assert.deepEqual(argsOf(back.params, { n: '12' }), { n: 12 });
  assert.deepEqual(argsOf(back.params, { n: '12 apples' }), { n: '12 apples' }, 'text that is no number goes as typed so the server names it');
});

test('an MCP entry keeps only its transport members', () => {
  const d = mcpDraftOf('fs', { type: 'stdio', command: 'node', args: ['a.js', '--x'], env: { A: '1' }, enabled: false });
  assert.deepEqual(mcpEntryOf(d), { type: 'stdio', command: 'node', args: ['a.js', '--x'], env: { A: '1' }, enabled: false });
  assert.deepEqual(mcpEntryOf({ ...d, type: 'http', url: ' https://h/mcp ', headers: 'Authorization: Bearer t', enabled: true }), { type: 'http', url: 'https://h/mcp', headers: { Authorization: 'Bearer t' } });
  // members the editor does not hold stay as the list holds them; the other transport's go
  const stored = { type: 'stdio', command: 'node', url: 'https://old', alwaysAllow: ['x'], note: 'mine' };
  assert.deepEqual(mcpEntryOf(mcpDraftOf('fs', stored), stored), { alwaysAllow: ['x'], note: 'mine', type: 'stdio', command: 'node', args: [] });
});

test('a wallpaper picture comes from the web, picture data, a blob or the page, never from script', async () => {
  const { usablePictureSource } = await import('../../src/services/theme/regions');
  const cases: [string, boolean][] = [
    ['https://example.com/a.png', true],
    ['data:image/png;base64,AAAA', true],
    ['/icons/folder.svg', true],
    ['javascript:alert(1)', false],
    ['data:text/html,<script>1</script>', false],
    ['', false],
  ];
  for (const [src, want] of cases) assert.equal(usablePictureSource(src), want, src);
});
