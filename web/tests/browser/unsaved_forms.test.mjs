// What is typed into a form and not saved yet is not lost to a step away:
// an MCP server, a custom tool and a saved script being written are found
// again, as typed, after another settings page, another tab or another view
// was in front; a reload of the page asks first, for those and for a task
// being written; Cancel ends the form for good.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { reloadAsks, startStudio } from './harness.mjs';

const shot = (page, name) => process.env.QV_WEB_SHOTS && page.screenshot({ path: join(process.env.QV_WEB_SHOTS, `${name}.png`), fullPage: true });

let s;
before(async () => {
  s = await startStudio({ project: true });
  await s.page.goto(s.site.origin + '/');
  await s.page.waitForSelector('#boot-splash', { state: 'detached' });
});
after(async () => {
  await s?.close();
});

async function menu(bar, item) {
  await s.page.getByRole('menubar').getByRole('menuitem', { name: bar, exact: true }).click();
  await s.page.getByRole('menu', { name: bar }).getByRole('menuitem', { name: item, exact: true }).click();
}

async function openSettings(section, tab) {
  await menu('Application', 'Settings');
  await s.page.getByRole('tablist', { name: 'Settings sections' }).getByRole('tab', { name: section, exact: true }).click();
  if (tab)
    await s.page
      .getByRole('tablist', { name: `${section} tabs` })
      .getByRole('tab', { name: tab })
      .click();
  return s.page.getByRole('tabpanel', { name: section });
}

const LONG = Array.from({ length: 12 }, (_, i) => `--option-${i}=a value typed by hand`).join('\n');
const LONG_LINE = LONG.replaceAll('\n', ' ');

// each: how its form is opened and found again, its fields as typed, and the steps away from it
const FORMS = [
  {
    name: 'an MCP server',
    open: async () => (await openSettings('MCP Servers')).getByRole('button', { name: 'Add a server' }).click(),
    again: () => openSettings('MCP Servers'),
    form: 'New MCP server',
    fields: { 'Server name': 'typed-server', Command: 'python3', Arguments: LONG },
    away: [() => openSettings('Tools', 'Custom Tools'), () => menu('Workspace', 'Home')],
  },
  {
    name: 'a custom tool',
    open: async () => (await openSettings('Tools', 'Custom Tools')).getByRole('button', { name: 'New tool' }).click(),
    again: () => openSettings('Tools', 'Custom Tools'),
    form: 'New custom tool',
    fields: { 'Tool name': 'typed_tool', 'Tool description': LONG_LINE },
    away: [() => openSettings('Tools', 'Native Tools'), () => openSettings('MCP Servers'), () => menu('Workspace', 'Home')],
  },
  {
    name: 'a saved script',
    open: async () => {
      await menu('Workspace', 'Scripts');
      await s.page.getByRole('region', { name: 'Saved scripts' }).getByRole('button', { name: 'Save a script…' }).click();
    },
    again: () => menu('Workspace', 'Scripts'),
    form: 'Save a script',
    fields: { 'Script title': 'Typed by hand', 'Script command': LONG },
    away: [() => menu('Workspace', 'Home')],
  },
  {
    name: 'a task',
    open: async () => {
      await menu('Workspace', 'Task Manager');
      await s.page.getByRole('button', { name: 'New task' }).click();
    },
    // the form covers the page until it is closed
    again: async () => {},
    dialog: 'New task',
    fields: { Name: 'typed-task', Command: LONG_LINE },
    away: [],
  },
];

const valuesOf = (form, fields) => Promise.all(Object.keys(fields).map((label) => form.getByLabel(label).inputValue()));

test('a form written and not saved is found again as typed after a step away, and a reload asks first', async () => {
  for (const c of FORMS) {
    await c.open();
    const form = c.dialog ? s.page.getByRole('dialog', { name: c.dialog }) : s.page.getByRole('form', { name: c.form });
    for (const [label, text] of Object.entries(c.fields)) await form.getByLabel(label).fill(text);
    for (const away of c.away) {
      await away();
      await form.waitFor({ state: 'detached' });
      await c.again();
      await form.waitFor();
      assert.deepEqual(await valuesOf(form, c.fields), Object.values(c.fields), `${c.name}: as typed after a step away`);
    }
    await shot(s.page, `unsaved-form-${(c.form ?? c.dialog).replaceAll(' ', '-')}`);

    // the page asks before a reload takes the text; staying keeps it
    assert.equal(await reloadAsks(s.page), true, `${c.name}: the reload asks`);
    assert.deepEqual(await valuesOf(form, c.fields), Object.values(c.fields), `${c.name}: kept when the user stays`);

    // Cancel ends it: opened again, the form is empty, and a reload no longer asks
    await form
      .getByRole('button', { name: 'Cancel', exact: true })
      .or(form.getByRole('button', { name: 'Close', exact: true }))
      .first()
      .click();
    await form.waitFor({ state: 'detached' });
    await c.open();
    assert.deepEqual(
      await valuesOf(form, c.fields),
      Object.keys(c.fields).map(() => ''),
      `${c.name}: a new form after Cancel`,
    );
    await form
      .getByRole('button', { name: 'Cancel', exact: true })
      .or(form.getByRole('button', { name: 'Close', exact: true }))
      .first()
      .click();
    await form.waitFor({ state: 'detached' });
  }
  let asked = false;
  s.page.once('dialog', (d) => {
    asked = true;
    void d.accept();
  });
  await s.page.reload();
  await s.page.waitForSelector('#boot-splash', { state: 'detached' });
  assert.equal(asked, false, 'nothing left to lose: the reload does not ask');
});
