import { test } from 'node:test';
import assert from 'node:assert/strict';
import { asksForSignIn, customModelBody, dueWithinHour, EMPTY_DRAFT, flatModelId, orderByFavourites, privacyChange, privacyOf } from '../../src/core';

test('one-string model ids: runners and providers carry their provider, custom models are their own id', () => {
  const cases: [{ provider: string; id: string }, string][] = [
    [{ provider: 'claude_code', id: 'sonnet' }, 'claude_code:sonnet'],
    [{ provider: 'acp:codex', id: 'gpt-5' }, 'acp:codex:gpt-5'],
    [{ provider: 'openrouter', id: 'openai/gpt-4o' }, 'openrouter:openai/gpt-4o'],
    [{ provider: 'openai_compatible', id: 'custom-17' }, 'custom-17'],
  ];
  for (const [choice, flat] of cases) assert.equal(flatModelId(choice), flat);
});

test('favourites come first in the order they were kept; a favourite that is not listed is skipped', () => {
  const list = [
    { provider: 'claude_code', id: 'sonnet' },
    { provider: 'openrouter', id: 'a' },
    { provider: 'openrouter', id: 'b' },
    { provider: 'openai_compatible', id: 'custom-1' },
  ];
  const ordered = orderByFavourites(list, ['custom-1', 'gone:x', 'openrouter:b']);
  assert.deepEqual(ordered.map((m) => [flatModelId(m), m.favourite === true]), [
    ['custom-1', true],
    ['openrouter:b', true],
    ['claude_code:sonnet', false],
    ['openrouter:a', false],
  ]);
  // ordering again with fewer favourites drops the old marks
  assert.deepEqual(orderByFavourites(ordered, []).map((m) => m.favourite ?? false), [false, false, false, false]);
});

test('a custom model draft: the checks that keep it from being sent, and the body it makes', () => {
  const good = { ...EMPTY_DRAFT, name: ' House ', base_url: 'http://localhost:11434/v1', model_id: 'llama3', api_key: '', context_window: '8192', input_cost_per_mtok: '0.5' };
  const cases: [Partial<typeof good>, string][] = [
    [{ name: '' }, 'Give the model a name.'],
    [{ base_url: 'localhost:11434' }, 'The base URL starts with http:// or https://.'],
    [{ model_id: ' ' }, 'Say which model the endpoint should run (its model id).'],
    [{ context_window: '1.5' }, 'The context window is a whole number of 0 or more.'],
    [{ output_cost_per_mtok: '-1' }, 'The output price is a number of 0 or more.'],
  ];
  for (const [change, refusal] of cases) assert.equal(customModelBody({ ...good, ...change }), refusal, JSON.stringify(change));
  // an empty key is left out, so a change keeps the stored one
  assert.deepEqual(customModelBody(good), { name: 'House', base_url: 'http://localhost:11434/v1', model_id: 'llama3', protocol: null, alias: null, context_window: 8192, input_cost_per_mtok: 0.5, output_cost_per_mtok: null });
  assert.equal((customModelBody({ ...good, api_key: ' k ', protocol: 'anthropic' }) as Record<string, unknown>).api_key, 'k');
  assert.equal((customModelBody({ ...good, protocol: 'anthropic' }) as Record<string, unknown>).protocol, 'anthropic');
});

test('which refusals ask for the Quorvane account', () => {
  const cases: [string, boolean][] = [
    ['Tasks live on your Quorvane account — sign in once and try again.', true],
    ['Signed out. Sign in and ask again.', true],
    ['Writer has long-term memory — sign in to Quorvane to reach it.', true],
    ['Claude Code is not signed in: run its sign-in.', false],
    ['The design is signing invoices', false],
    ['HTTP 500: Internal Server Error', false],
  ];
  for (const [text, asks] of cases) assert.equal(asksForSignIn(text), asks, text);
});

test('privacy: local only unless the settings turn it off and turn memory or backup on; a switch changes the rest by that rule', () => {
  const cases: [Record<string, unknown>, { localOnly: boolean; quorvane_memory: boolean; backup: boolean }][] = [
    [{}, { localOnly: true, quorvane_memory: false, backup: false }],
    [{ localOnly: false }, { localOnly: true, quorvane_memory: false, backup: false }],
    [{ localOnly: false, quorvane_memory: true }, { localOnly: false, quorvane_memory: true, backup: false }],
    [{ localOnly: true, quorvane_memory: true }, { localOnly: true, quorvane_memory: true, backup: false }],
    [{ localOnly: false, backup: true }, { localOnly: false, quorvane_memory: false, backup: true }],
  ];
  for (const [settings, want] of cases) assert.deepEqual(privacyOf(settings), want, JSON.stringify(settings));
  const local = { localOnly: true, quorvane_memory: false, backup: false };
  assert.deepEqual(privacyChange(local, { quorvane_memory: true }), { localOnly: false, quorvane_memory: true, backup: false });
  assert.deepEqual(privacyChange({ localOnly: false, quorvane_memory: true, backup: true }, { quorvane_memory: false }), { localOnly: false, quorvane_memory: false, backup: true });
  assert.deepEqual(privacyChange({ localOnly: false, quorvane_memory: true, backup: false }, { quorvane_memory: false }), local);
  assert.deepEqual(privacyChange({ localOnly: false, quorvane_memory: true, backup: true }, { localOnly: true }), local);
});

test('the unreachable card names the enabled cron tasks due within the hour, soonest first', () => {
  const now = Date.UTC(2026, 11, 19, 12, 0, 0);
  const at = (minute: number, hour = 12) => `${minute} ${hour} * * *`;
  const tasks = [
    { id: 'later', triggers: [{ type: 'cron', expr: at(30, 13), timezone: 'utc' }] }, // in 90 minutes
    { id: 'soon', name: 'Nightly report', triggers: [{ type: 'cron', expr: at(30), timezone: 'utc' }] }, // in 30
    { id: 'sooner', triggers: [{ type: 'cron', cron: at(10), tz: 'utc' }] },
    { id: 'off', enabled: false, triggers: [{ type: 'cron', expr: at(20), timezone: 'utc' }] },
    { id: 'event', triggers: [{ type: 'event', topic: 'x' }] },
  ];
  assert.deepEqual(dueWithinHour(tasks, now), [
    { name: 'sooner', at: Date.UTC(2026, 11, 19, 12, 10) },
    { name: 'Nightly report', at: Date.UTC(2026, 11, 19, 12, 30) },
  ]);
});
