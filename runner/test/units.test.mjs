import assert from 'node:assert/strict';
import { test } from 'node:test';
import { TurnFrames } from '../src/claude/frames.mjs';
import { permissionClass } from '../src/permissions.mjs';
import { requestKind } from '../src/request.mjs';
import { tempDir } from './support.mjs';

test('requests are told apart by their members', () => {
  const cases = [
    [{ op: 'claude-login', provider: 'claude_code' }, 'sign-in'],
    [{ home: true, prompt: 'hi', op: 'turn' }, 'door'],
    [{ mode: 'ask', prompt: 'hi', provider: 'acp:codex' }, 'ask'],
    [{ op: 'list-models', provider: '' }, 'one-shot'],
    [{ prompt: 'hi', mode: 'door', home: false }, 'turn'],
    [{ prompt: 'hi', mode: 'task', provider: 'acp:codex' }, 'turn'],
  ];
  for (const [request, kind] of cases) assert.equal(requestKind(request), kind, JSON.stringify(request));
});

test('tools fall into permission classes', () => {
  const cases = {
    Bash: 'shell',
    Write: 'write',
    Edit: 'write',
    MultiEdit: 'write',
    NotebookEdit: 'write',
    Read: 'read',
    Glob: 'read',
    Grep: 'read',
    WebFetch: 'network',
    WebSearch: 'network',
    Task: 'tool',
    mcp__studio__x: 'tool',
  };
  for (const [name, kind] of Object.entries(cases)) assert.equal(permissionClass(name), kind, name);
});

test('tool results name their tool, and only successful writes are synced', () => {
  const frames = [];
  const turn = new TurnFrames({ emit: (f) => frames.push(f), cwd: '/p', steerChannel: 'c' });
  const use = (id, name, input) => turn.take({ type: 'assistant', parent_tool_use_id: null, message: { id: `m-${id}`, content: [{ type: 'tool_use', id, name, input }] } });
  const result = (id, content, isError) => turn.take({ type: 'user', parent_tool_use_id: null, message: { content: [{ type: 'tool_result', tool_use_id: id, content, is_error: isError }] } });
  use('a', 'Write', { file_path: '/p/a.txt' });
  use('b', 'Edit', { file_path: '/p/b.txt' });
  use('c', 'NotebookEdit', { notebook_path: '/p/c.ipynb' });
  use('d', 'Bash', { command: 'touch d' });
  result('a', [{ type: 'text', text: 'ok' }], false);
  result('b', 'no such file', true);
  result('c', 'ok', false);
  result('d', 'ok', false);
  result('a', 'again', false);
  // A sub-agent's messages are its own.
  turn.take({ type: 'assistant', parent_tool_use_id: 'x', message: { content: [{ type: 'tool_use', id: 'e', name: 'Write', input: {} }] } });
  assert.deepEqual(turn.written, ['/p/a.txt', '/p/c.ipynb']);
  const results = frames.filter((f) => f.event === 'tool_result');
  assert.deepEqual(
    results.map((f) => [f.tool_id, f.name, f.output, f.is_error, f.stream_type]),
    [
      ['a', 'Write', 'ok', false, 'tool'],
      ['b', 'Edit', 'no such file', true, 'tool'],
      ['c', 'NotebookEdit', 'ok', false, 'tool'],
      ['d', 'Bash', 'ok', false, 'tool'],
    ],
  );
  assert.equal(frames.filter((f) => f.event === 'tool_start').length, 4);
});

test('reasoning is left out when thinking is off', () => {
  for (const [thinking, expected] of [
    [true, 'hmm'],
    [false, ''],
  ]) {
    const frames = [];
    const turn = new TurnFrames({ emit: (f) => frames.push(f), thinking });
    turn.take({ type: 'stream_event', event: { type: 'content_block_start', content_block: { type: 'thinking' } } });
    turn.take({ type: 'stream_event', event: { type: 'content_block_delta', delta: { type: 'thinking_delta', thinking: 'hmm' } } });
    turn.take({ type: 'stream_event', event: { type: 'content_block_stop' } });
    const reasoning = frames
      .filter((f) => f.stream_type === 'reasoning' && f.event === 'delta')
      .map((f) => f.content)
      .join('');
    assert.equal(reasoning, expected);
  }
});

test("the user's MCP servers go to the agents in their own forms, the switched-off and unusable ones left out", async (t) => {
  const { writeFileSync } = await import('node:fs');
  const { join } = await import('node:path');
  const { acpMcpServers, claudeMcpServers, userMcpServers } = await import('../src/mcp_servers.mjs');
  const file = join(tempDir(t), 'mcp-servers.json');
  const warned = [];
  const read = (text) => {
    writeFileSync(file, text);
    return userMcpServers(file, (line) => warned.push(line));
  };
  writeFileSync(file, '');
  const list = {
    web: { type: 'http', url: 'http://127.0.0.1:9/mcp', headers: { authorization: 'Bearer t', bad: 1 } },
    files: { type: 'stdio', command: 'node', args: ['server.mjs', 7], env: { ROOT: '/tmp' } },
    off: { type: 'stdio', command: 'node', enabled: false },
    broken: { type: 'stdio' },
    'Bad Name': { type: 'stdio', command: 'node' },
  };
  const servers = read(JSON.stringify(list));
  assert.deepEqual(
    servers.map((s) => s.name),
    ['files', 'web'],
  );
  assert.deepEqual(warned, ['runner: the MCP server "broken" is left out: it names no usable transport']);
  assert.deepEqual(claudeMcpServers(servers), {
    files: { type: 'stdio', command: 'node', args: ['server.mjs'], env: { ROOT: '/tmp' } },
    web: { type: 'http', url: 'http://127.0.0.1:9/mcp', headers: { authorization: 'Bearer t' } },
  });
  // an agent that takes no HTTP servers gets the programs only
  assert.deepEqual(acpMcpServers(servers), [{ name: 'files', command: 'node', args: ['server.mjs'], env: [{ name: 'ROOT', value: '/tmp' }] }]);
  assert.deepEqual(
    acpMcpServers(servers, { http: true }).map((s) => s.name),
    ['files', 'web'],
  );
  // nothing set up, a missing file, a file that is not a list: none, and a line only for the damaged one
  for (const text of ['', '  \n', '[]', 'null']) assert.deepEqual(read(text), [], JSON.stringify(text));
  assert.deepEqual(
    userMcpServers(join(file, 'missing'), (line) => warned.push(line)),
    [],
  );
  assert.deepEqual(userMcpServers(undefined), []);
  // a damaged list says so without quoting it (it holds keys)
  warned.length = 0;
  assert.deepEqual(read('{"web": {"headers": {"authorization": sk-secret}}}'), []);
  assert.equal(warned.length, 1);
  assert.ok(!warned[0].includes('sk-secret'), warned[0]);
});

test('native tools switched off leave out the Claude Code tools that do their work', async (t) => {
  const { writeFileSync } = await import('node:fs');
  const { join } = await import('node:path');
  const { claudeDisallowedTools, switchedOffTools } = await import('../src/tool_switches.mjs');
  const file = join(tempDir(t), 'agent-tools.json');
  const cases = [
    ['{"disabled":["edit_file","run_command","edit_file","lsp_hover"],"remembered":[]}', ['Edit', 'MultiEdit', 'Bash']],
    ['{"disabled":[],"remembered":["write_file"]}', []],
    ['{"remembered":[]}', []],
    ['not json', []],
  ];
  for (const [text, tools] of cases) {
    writeFileSync(file, text);
    assert.deepEqual(claudeDisallowedTools(switchedOffTools(file, () => {})), tools, text);
  }
  assert.deepEqual(switchedOffTools(join(file, 'missing')), []);
});
