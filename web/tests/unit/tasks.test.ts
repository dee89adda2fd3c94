import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  checkTaskForm,
  cronToSchedule,
  cronToWords,
  editedDocument,
  emptyForm,
  exportTheme,
  formFromDocument,
  importTheme,
  scheduleToCron,
  taskDocument,
  themeCardName,
  themeFileName,
} from '../../src/core';

test('schedule choices to expressions', () => {
  const cases: [Parameters<typeof scheduleToCron>[0], ReturnType<typeof scheduleToCron>][] = [
    [{ kind: 'on-demand' }, { expr: null }],
    [{ kind: 'interval', every: 60, unit: 'minutes' }, { error: 'Minutes must be 1–59.' }],
    [{ kind: 'interval', every: 0, unit: 'minutes' }, { error: 'Minutes must be 1–59.' }],
    [{ kind: 'interval', every: 1, unit: 'minutes' }, { expr: '* * * * *' }],
    [{ kind: 'interval', every: 15.7, unit: 'minutes' }, { expr: '*/15 * * * *' }],
    [{ kind: 'interval', every: 1, unit: 'hours' }, { expr: '0 * * * *' }],
    [{ kind: 'interval', every: 6, unit: 'hours' }, { expr: '0 */6 * * *' }],
    [{ kind: 'interval', every: 24, unit: 'hours' }, { error: 'Hours must be 1–23.' }],
    [{ kind: 'daily', time: '2:00' }, { expr: '0 2 * * *' }],
    [{ kind: 'daily', time: '24:00' }, { error: 'Pick a time.' }],
    [{ kind: 'daily', time: '' }, { error: 'Pick a time.' }],
    [{ kind: 'weekly', time: '09:30', days: [5, 1, 7, 1, 9] }, { expr: '30 9 * * 0,1,5' }],
    [{ kind: 'weekly', time: '09:30', days: [] }, { error: 'Pick at least one day.' }],
    [{ kind: 'weekly', time: '09:30', days: [0, 1, 2, 3, 4, 5, 6] }, { expr: '30 9 * * *' }],
    [{ kind: 'custom', cron: '  ' }, { error: 'Enter a cron expression (or pick On-demand).' }],
    [{ kind: 'custom', cron: '0 9 * *' }, { error: 'Cron needs 5 fields (minute hour day month weekday).' }],
    [{ kind: 'custom', cron: ' 0 9 1 * * ' }, { expr: '0 9 1 * *' }],
    [{ kind: 'custom', cron: '@hourly' }, { expr: '@hourly' }],
  ];
  for (const [choice, want] of cases) assert.deepEqual(scheduleToCron(choice), want, JSON.stringify(choice));
});

test('expressions back to choices and into words', () => {
  const cases: [string | null, ReturnType<typeof cronToSchedule>, string | null][] = [
    [null, { kind: 'on-demand' }, null],
    ['* * * * *', { kind: 'interval', every: 1, unit: 'minutes' }, 'Every minute'],
    ['*/5 * * * *', { kind: 'interval', every: 5, unit: 'minutes' }, 'Every 5 minutes'],
    ['0 * * * *', { kind: 'interval', every: 1, unit: 'hours' }, 'Every hour'],
    ['15 * * * *', { kind: 'custom', cron: '15 * * * *' }, 'Every hour at :15'],
    ['0 */3 * * *', { kind: 'interval', every: 3, unit: 'hours' }, 'Every 3 hours'],
    ['0 2 * * *', { kind: 'daily', time: '02:00' }, 'Daily at 02:00'],
    ['30 9 * * 1-5', { kind: 'weekly', time: '09:30', days: [1, 2, 3, 4, 5] }, 'Every weekday at 09:30'],
    ['0 10 * * 0,6', { kind: 'weekly', time: '10:00', days: [0, 6] }, 'Weekends at 10:00'],
    ['0 10 * * 7,6', { kind: 'weekly', time: '10:00', days: [0, 6] }, 'Weekends at 10:00'],
    ['5 8 * * 1,3,5', { kind: 'weekly', time: '08:05', days: [1, 3, 5] }, 'Every Mon, Wed & Fri at 08:05'],
    ['0 9 * * 0-6', { kind: 'daily', time: '09:00' }, 'Daily at 09:00'],
    ['0 9 1 * *', { kind: 'custom', cron: '0 9 1 * *' }, 'Monthly on day 1 at 09:00'],
    ['0 9 1 * 1', { kind: 'custom', cron: '0 9 1 * 1' }, null],
    ['0 9 * 1 *', { kind: 'custom', cron: '0 9 * 1 *' }, null],
    ['0 9 * * 5-1', { kind: 'custom', cron: '0 9 * * 5-1' }, null],
    ['*/5 9 * * 1', { kind: 'custom', cron: '*/5 9 * * 1' }, null],
    ['@daily', { kind: 'daily', time: '00:00' }, 'Daily at 00:00'],
    ['@hourly', { kind: 'interval', every: 1, unit: 'hours' }, 'Every hour'],
    ['@monthly', { kind: 'custom', cron: '@monthly' }, 'Monthly on day 1 at 00:00'],
  ];
  for (const [expr, choice, words] of cases) {
    assert.deepEqual(cronToSchedule(expr), choice, String(expr));
    assert.equal(cronToWords(expr), words, String(expr));
  }
  // the round trips of the picker
  for (const choice of [
    { kind: 'interval', every: 1, unit: 'hours' },
    { kind: 'weekly', time: '07:00', days: [2, 4] },
  ] as Parameters<typeof scheduleToCron>[0][]) {
    const stored = scheduleToCron(choice);
    assert.ok('expr' in stored);
    assert.deepEqual(cronToSchedule(stored.expr), choice);
  }
  const all = scheduleToCron({ kind: 'weekly', time: '06:15', days: [0, 1, 2, 3, 4, 5, 6] });
  assert.ok('expr' in all);
  assert.deepEqual(cronToSchedule(all.expr), { kind: 'daily', time: '06:15' });
});

test('the task form: checks in order', () => {
  const base = { ...emptyForm(null), name: 'nightly', command: 'echo hi' };
  const ctx = { isNew: true };
  const cases: [Partial<ReturnType<typeof emptyForm>>, { isNew: boolean; id?: string; flowTools?: string[] }, string | null][] = [
    [{}, ctx, null],
    [{ name: '  ' }, ctx, 'Give the task a name.'],
    [{ name: 'nightly report' }, ctx, 'Name can use letters, digits, dots, dashes and underscores.'],
    [{ name: 'nightly report' }, { isNew: false, id: 'x' }, null],
    [{ name: 'system.nightly' }, ctx, '"system.nightly" is a name the task daemon keeps for itself — pick another.'],
    [{ name: 'validate' }, ctx, '"validate" is a name the task daemon keeps for itself — pick another.'],
    [{ name: 'systems.nightly' }, ctx, null],
    [{ command: ' ' }, ctx, 'The task needs a command to run.'],
    [{ kind: 'agent' }, ctx, 'The task needs a prompt.'],
    [{ kind: 'agent', prompt: 'sum up' }, ctx, 'Pick a model for the agent.'],
    [{ kind: 'agent', prompt: 'sum up', model: 'm', memory: 'existing' }, ctx, 'Pick the agent whose memory this task wears.'],
    [{ kind: 'agent', prompt: 'p', model: 'm', channel: 'new' }, ctx, 'Name the new shared channel.'],
    [{ kind: 'agent', prompt: 'p', model: 'm', channel: 'new', channelName: 'x'.repeat(65) }, ctx, 'A channel name is at most 64 characters.'],
    [{ kind: 'agent', prompt: 'p', model: 'm', channel: 'shared' }, ctx, 'Pick the shared channel this task writes in.'],
    [{ kind: 'agent_flow' }, ctx, 'Pick a flow to run.'],
    [{ kind: 'agent_flow', flowId: 'f' }, { isNew: true, flowTools: ['read_file', 'edit_file'] }, "This flow's agents use tools (read_file, edit_file) — set a working directory for them to run in."],
    [
      { kind: 'agent_flow', flowId: 'f', workdir: '/w', permission: 'acceptEdits' },
      { isNew: true, flowTools: ['edit_file', 'run_command'] },
      'This flow uses run_command, which "Accept edits" doesn\'t allow — raise permissions to "Full autonomy".',
    ],
    [{ kind: 'agent_flow', flowId: 'f', workdir: '/w', permission: 'bypassPermissions' }, { isNew: true, flowTools: ['edit_file', 'run_command'] }, null],
    [{ trigger: 'task' }, ctx, 'Pick the task this one follows.'],
    [{ trigger: 'task', followTask: 'nightly' }, ctx, 'A task cannot follow its own runs.'],
    [{ trigger: 'events' }, ctx, 'Pick at least one event to fire on.'],
    [{ schedule: { kind: 'interval', every: 60, unit: 'minutes' } }, ctx, 'Minutes must be 1–59.'],
    [{ env: 'A=1\n\n=2' }, ctx, 'env line "=2" is not KEY=VALUE'],
    ...['-5', '2.5', '1e30', '9'.repeat(20), '10 min'].map((timeout): [Partial<ReturnType<typeof emptyForm>>, { isNew: boolean }, string | null] => [
      { timeout },
      ctx,
      'The time-out is a whole number of seconds (0 or blank for none).',
    ]),
    ...['', ' ', '0', ' 90 '].map((timeout): [Partial<ReturnType<typeof emptyForm>>, { isNew: boolean }, string | null] => [{ timeout }, ctx, null]),
    [{ kind: 'agent', prompt: 'p', model: 'm', resultMode: 'data', shape: '{' }, ctx, null],
    [{ kind: 'agent', prompt: 'p', model: 'm', resultMode: 'data', shape: '[1]' }, ctx, 'The result shape must be a JSON object, like { "total": 0 }.'],
    [{ kind: 'agent', prompt: 'p', model: 'm', resultMode: 'data', shape: '{}' }, ctx, 'The result shape is empty — give it the keys a run should return, or leave it blank.'],
  ];
  for (const [change, c, want] of cases) {
    const got = checkTaskForm({ ...base, ...change } as ReturnType<typeof emptyForm>, c);
    if (change.shape === '{') assert.match(got ?? '', /^The result shape is not valid JSON: /);
    else assert.equal(got, want, JSON.stringify(change));
  }
});

test('the task document: written as the form says, stored members kept', () => {
  const form = { ...emptyForm('/p'), name: 'nightly-report', command: ' echo hi ', schedule: { kind: 'daily', time: '2:00' } as const, env: 'A = x=1 \n', timeout: '0' };
  const doc = taskDocument(form, null, { isNew: true, now: '2026-01-01T00:00:00Z' });
  assert.deepEqual(doc, {
    schema_version: 1,
    id: 'nightly-report',
    name: 'nightly-report',
    kind: 'shell',
    payload: { cmd: 'echo hi' },
    execution: { env: { A: ' x=1 ' }, overlap: 'skip' },
    scope: { project: '/p', requires_project_loaded: false },
    triggers: [{ type: 'cron', expr: '0 2 * * *' }],
    enabled: true,
    origin: { created_by: 'studio', created_at: '2026-01-01T00:00:00Z' },
  });
  const stored = {
    schema_version: 3,
    id: 't-1',
    name: 'Report',
    kind: 'agent',
    payload: { prompt: 'sum up', model: 'm', permission: 'default', memory_agent: 'a-1' },
    execution: { device: 'd-9', timeout_secs: 30, overlap: 'queue', env: {} },
    scope: {},
    triggers: [{ type: 'cron', expr: '30 9 * * 1-5', tz: 'utc' }],
    enabled: false,
    origin: { created_by: 'agent', created_at: '2025-05-05T00:00:00Z' },
    proposal: { by: 'agent', note: { deep: [1, 2] } },
    change_request: null,
    archived_at: '2025-06-01T00:00:00Z',
    remote_fire: { id: 'r' },
    something_new: { keep: true },
    result: { mode: 'data', shape: { total: 0 } },
    channel: { shared: 'ops' },
  };
  const read = formFromDocument(stored);
  assert.equal(read.memory, 'existing');
  assert.deepEqual(read.schedule, { kind: 'weekly', time: '09:30', days: [1, 2, 3, 4, 5] });
  assert.equal(read.zone, 'utc');
  const again = taskDocument({ ...read, prompt: 'sum up again ' }, stored);
  for (const k of ['proposal', 'change_request', 'archived_at', 'remote_fire', 'something_new', 'origin', 'schema_version', 'id'] as const) assert.deepEqual(again[k], stored[k], k);
  assert.equal(again.enabled, false);
  assert.deepEqual(again.payload, { prompt: 'sum up again', model: 'm', permission: 'default', memory_agent: 'a-1' });
  assert.deepEqual(again.execution, { device: 'd-9', env: {}, timeout_secs: 30, overlap: 'queue' });
  // the same schedule, written the picker's way
  assert.deepEqual(again.triggers, [{ type: 'cron', expr: '30 9 * * 1,2,3,4,5', tz: 'utc' }]);
  assert.deepEqual(again.result, stored.result);
  assert.deepEqual(again.channel, stored.channel);
  // a failing form writes nothing
  assert.throws(() => taskDocument({ ...read, prompt: '' }, stored), /The task needs a prompt\./);
});

test('an edit writes only what was changed over the stored document', () => {
  const stored = {
    schema_version: 1,
    id: 'watch',
    name: 'watch',
    kind: 'shell',
    payload: { cmd: 'make', shell: 'bash' },
    execution: { workdir: null, env: { A: '1' }, timeout_secs: 30, overlap: 'skip' },
    triggers: [
      { type: 'event', topic: 'file:save' },
      { type: 'cron', expr: '30 9 * * 1-5' },
      { type: 'webhook', slug: 'go' },
    ],
    enabled: true,
    origin: { created_by: 'agent', created_at: '2025-05-05T00:00:00Z' },
  };
  const opened = formFromDocument(stored);
  const cases: [string, Partial<typeof opened>, Record<string, unknown>][] = [
    ['nothing changed', {}, {}],
    ['the command', { command: 'make all' }, { payload: { cmd: 'make all', shell: 'bash' } }],
    ['the time-out', { timeout: '60' }, { execution: { workdir: null, env: { A: '1' }, timeout_secs: 60, overlap: 'skip' } }],
    [
      'one more event',
      { events: ['file:save', 'file:created'] },
      {
        triggers: [
          { type: 'event', topic: 'file:save' },
          { type: 'event', topic: 'file:created' },
          { type: 'cron', expr: '30 9 * * 1-5' },
          { type: 'webhook', slug: 'go' },
        ],
      },
    ],
    [
      'events to the schedule shown',
      { trigger: 'time', schedule: { kind: 'daily', time: '07:00' } },
      {
        triggers: [
          { type: 'cron', expr: '0 7 * * *' },
          { type: 'webhook', slug: 'go' },
        ],
      },
    ],
    ['the run kind', { kind: 'agent', prompt: 'look', model: 'm' }, { kind: 'agent', payload: { prompt: 'look', model: 'm', permission: 'acceptEdits' } }],
  ];
  for (const [what, change, want] of cases) assert.deepEqual(editedDocument(opened, { ...opened, ...change }, stored), { ...stored, ...want }, what);
  assert.throws(() => editedDocument(opened, { ...opened, command: ' ' }, stored), /The task needs a command to run\./);
});

test('theme files: names, export and import', () => {
  assert.equal(themeFileName('!!! ...'), 'theme.quorvane-theme.json');
  assert.equal(themeCardName('Night Owl'), 'night-owl.quorvane-card.png');
  const text = exportTheme({
    label: 'Night Owl',
    presetVars: { '--theme-bg': '#000', '--theme-accent': '#00f' },
    overrides: { '--theme-accent': '#0f0' },
    editorFont: 'JetBrains Mono',
    syntaxTheme: 'owl',
    presence: '',
    uiEdits: {},
    sectionCss: { explorer: '.tree { opacity: .9 }' },
    windowOpacity: 1,
  });
  assert.ok(text.startsWith('{\n  "format": "quorvane-theme",\n  "version": 2,'));
  assert.deepEqual(JSON.parse(text), {
    format: 'quorvane-theme',
    version: 2,
    label: 'Night Owl',
    vars: { '--theme-bg': '#000', '--theme-accent': '#0f0' },
    editorFont: 'JetBrains Mono',
    syntaxTheme: 'owl',
    presence: 'sphere',
    sectionCss: { explorer: '.tree { opacity: .9 }' },
  });
  const back = importTheme(text);
  assert.ok('theme' in back);
  assert.deepEqual(back.theme, {
    label: 'Night Owl',
    vars: { '--theme-bg': '#000', '--theme-accent': '#0f0' },
    editorFont: 'JetBrains Mono',
    syntaxTheme: 'owl',
    presence: 'sphere',
    sectionCss: { explorer: '.tree { opacity: .9 }' },
  });

  const refused = ['not json', '[]', '{"vars":[]}', JSON.stringify({ vars: { '--theme-accent': '#fff' } }), JSON.stringify({ vars: { '--theme-bg': 1 } }), ' '.repeat(32 * 1024 * 1024 + 1)];
  for (const t of refused) assert.deepEqual(importTheme(t), { error: "That file isn't a valid theme" }, t.slice(0, 40));

  const layer = { id: 'l1', kind: 'image', src: 'https://example.com/a.png', x: 0, y: 0, scale: 1, rotation: 0, opacity: 1, z: 0 };
  const rich = {
    label: '  ',
    vars: { '--theme-bg': '#111', color: 'red', '--n': 3 },
    sections: { editor: { layers: [layer, { ...layer, x: 'left' }] }, empty: { layers: [{ ...layer, kind: 'video' }] } },
    uiEdits: { titlebar: { color: '#fff', height: 3 }, none: { a: 1 } },
    backgrounds: { editor: 'plugin:waves/blue', bad: 'plugin:waves', worse: 'plugin:/x' },
    sectionCss: { editor: '  ', log: 'p { }' },
    windowOpacity: 0.1,
  };
  const v1 = importTheme(JSON.stringify({ ...rich, version: 1 }));
  assert.deepEqual(v1, { theme: { label: 'Imported theme', vars: { '--theme-bg': '#111' } } });
  const v2 = importTheme(JSON.stringify({ ...rich, version: 2 }));
  assert.deepEqual(v2, {
    theme: {
      label: 'Imported theme',
      vars: { '--theme-bg': '#111' },
      uiEdits: { titlebar: { color: '#fff' } },
      sections: { editor: { layers: [layer] } },
      sectionCss: { log: 'p { }' },
      backgrounds: { editor: 'plugin:waves/blue' },
      windowOpacity: 0.3,
    },
  });
});
