// One conversation, or the list of them, open in two windows (private network:
// the remote service's fake on 8002 signs the user in); what each window shows
// and what the server keeps are checked after each workflow.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join, resolve } from 'node:path';
import { api, connectedOpenRouter, dropEventStreams, followEventStreams, startRegisteredRemote, startStudio, waitFor } from './harness.mjs';
import { here, CUT_SHORT, fakeClaude, shots, shot, scratch, dist, claudeModel, openPanel, logLines, settled, withLongTurn, frame, startTurnService } from './conversation_fixture.mjs';

test('the list of earlier conversations open in two windows keeps in step: a new turn, its order and a delete in one show in the other', async () => {
  // the windows in one browser, and a window that shares no channel with the other (another
  // browser, the desktop window): it hears of the saves on the server's event stream
  for (const { name, apart } of [
    { name: 'together', apart: false },
    { name: 'apart', apart: true },
  ]) {
    const remote = await startRegisteredRemote();
    const s = await startStudio({
      services: [remote],
      project: true,
      dist,
      accountToken: 'account-token-1',
      serverEnv: { QUORVANE_CLAUDE: fakeClaude, FAKE_CLAUDE_LOG: join(scratch, `claude-lists-${name}.jsonl`) },
    });
    try {
      await claudeModel(s.server.base);
      const one = await openPanel(s.page, s.site.origin);
      const page2 = await s.context.newPage();
      if (apart) await page2.addInitScript(() => delete window.BroadcastChannel);
      const reads2 = [];
      page2.on('request', (r) => r.method() === 'GET' && new URL(r.url()).pathname === '/api/conversations' && reads2.push({ r, at: Date.now() }));
      // when window one's saves were answered: window two hears of a save once it is stored, so a
      // save still on its way when window two's list read began is none it could have waited for
      const savedAt = [];
      const onSave = (r) => r.method() === 'PUT' && /^\/api\/conversations\/[^/]+$/.test(new URL(r.url()).pathname) && savedAt.push(Date.now());
      s.page.on('requestfinished', onSave);
      const two = await openPanel(page2, s.site.origin);
      const say = async (text, answer = `you said: ${text}`) => {
        await one.getByRole('textbox', { name: 'Message' }).fill(text);
        await one.getByRole('button', { name: 'Send' }).click();
        await one.getByRole('log', { name: 'Conversation' }).getByText(answer).waitFor();
      };
      await say('the first one');
      await one.getByRole('button', { name: 'New conversation' }).click();
      await say('the second one');
      await waitFor(async () => (await api(s.server.base, '/api/conversations')).length === 2, { what: 'both conversations saved' });

      // window two looks at its list, and window one goes on meanwhile
      await two.getByRole('button', { name: 'Earlier conversations' }).click();
      const rows = two.getByRole('list', { name: 'Conversations' }).locator('.history-title');
      const shows = (titles, what) =>
        waitFor(async () => JSON.stringify(await rows.allInnerTexts()) === JSON.stringify(titles), { what: `${name}: window two's list showing ${what}`, timeoutMs: 20_000 });
      await shows(['the second one', 'the first one'], 'both, newest first');
      await one.getByRole('tab', { name: 'the first one' }).click();
      await say('the first again');
      await shows(['the first one', 'the second one'], 'the one just used first');
      await one.getByRole('button', { name: 'New conversation' }).click();
      await say('a third one');
      await shows(['a third one', 'the first one', 'the second one'], 'the new one');

      // a long turn's step saves do not each have window two read its list again
      await one.getByRole('tab', { name: 'the second one' }).click();
      const before = reads2.length;
      const saves = () => s.requests.filter((r) => r.method() === 'PUT' && /^\/api\/conversations\/[^/]+$/.test(new URL(r.url()).pathname)).length;
      const savedBefore = saves();
      await say('steps 60 every 100', 'took 60 steps');
      const during = reads2.length - before;
      assert.ok(saves() - savedBefore >= 4, `${name}: the turn's steps were saved as they came`);
      // the list is read again once the saves pause (at least 2.5 s, longer as they come further
      // apart on a busy machine), not at each step: a read in the turn comes after such a pause
      const pauses = reads2.slice(before).map(({ at }) => at - Math.max(0, ...savedAt.filter((t) => t <= at)));
      assert.ok(during <= 2 || pauses.every((p) => p >= 2000), `${name}: window two read its list ${during} times during one turn, ${JSON.stringify(pauses)} ms after a save`);
      await shows(['the second one', 'a third one', 'the first one'], 'the one just used first');

      await one.getByRole('button', { name: 'Earlier conversations' }).click();
      await one.getByRole('button', { name: 'Delete the first one' }).click();
      await one.getByRole('alertdialog', { name: 'Delete the first one' }).getByRole('button', { name: 'Delete' }).click();
      await shows(['the second one', 'a third one'], 'the deleted one gone');
      await shot(page2, `lists-in-step-${name}`);
    } finally {
      await s.close();
    }
  }
});

test('a turn running in one window shows as running in the other while its saves come, and as cut short once they stop', async () => {
  // window two in the same browser (it learns of window one's going from the turn it leaves in the
  // browser's storage), and in another browser (it hears no more saves, and the last one's mark stands)
  for (const { name, apart } of [
    { name: 'together', apart: false },
    { name: 'apart', apart: true },
  ]) {
    await withLongTurn(
      `running-elsewhere-${name}`,
      async (s, panel) => {
        const [{ id }] = await waitFor(
          async () => {
            const list = await api(s.server.base, '/api/conversations');
            return list.length === 1 ? list : null;
          },
          { what: 'the running turn saved' },
        );
        await waitFor(async () => JSON.stringify(await api(s.server.base, '/api/ui-state/chat-open-tabs')) === JSON.stringify([id]), { what: 'the open tab kept' });
        // window two reopens the tab while window one's turn runs
        const page2 = await s.context.newPage();
        if (apart)
          await page2.addInitScript(() => {
            delete window.BroadcastChannel;
            const listen = window.addEventListener.bind(window);
            window.addEventListener = (type, ...rest) => (type === 'storage' ? undefined : listen(type, ...rest));
          });
        const read2 = [];
        page2.on('requestfinished', (r) => r.method() === 'GET' && new URL(r.url()).pathname === `/api/conversations/${id}` && read2.push(r));
        const two = await openPanel(page2, s.site.origin);
        const log2 = two.getByRole('log', { name: 'Conversation' });
        await log2.getByRole('button', { name: /Bash/ }).first().waitFor();
        // the tab read as it reopens, then two more of the turn's saves read as they are heard
        await waitFor(() => read2.length >= 3 || null, { what: `${name}: window two reading the turn's later saves` });
        await page2.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
        assert.equal(await log2.getByText(CUT_SHORT).count(), 0, `${name}: a turn whose saves still come is not cut short`);
        await log2.getByText('Working in another window…').waitFor();
        assert.equal(await log2.getByText('stopped', { exact: true }).count(), 0, `${name}: no step of a turn that still runs reads as stopped`);
        if (shots) await page2.screenshot({ path: join(shots, `conversation-corners-running-elsewhere-${name}.png`) });
        assert.equal(await panel.getByRole('log', { name: 'Conversation' }).getByText('took 3000 steps').count(), 0, 'the turn still runs');
        // what is stored still carries the mark, in case no save of the turn's end comes
        assert.equal((await api(s.server.base, `/api/conversations/${id}`)).messages.at(-1).text, CUT_SHORT);

        // window one goes away mid-turn: its saves stop, and window two shows the turn cut short
        await s.page.close({ runBeforeUnload: true });
        await log2.getByText(CUT_SHORT).waitFor();
        assert.equal(await log2.getByText('Working in another window…').count(), 0);
        // the step window one was running when it went reads as stopped; between two steps
        // (the last call's result already saved) none is left running
        const calls = (await api(s.server.base, `/api/conversations/${id}`)).messages.filter((m) => m.kind === 'tool_call');
        if (calls.at(-1)?.status === 'running') await log2.getByText('stopped', { exact: true }).last().waitFor();
        else await waitFor(async () => (await log2.getByText('running…', { exact: true }).count()) === 0 || null, { what: `${name}: no step left running` });
        if (shots) await page2.screenshot({ path: join(shots, `conversation-corners-cut-elsewhere-${name}.png`) });
      },
      // a turn of two minutes, so that window two's checks are made while it runs however loaded the machine
      'steps 3000 every 40',
    );
  }
});

test('a conversation deleted in one window stays deleted in the other: its tab there closes and says so, and no save of it brings it back', async () => {
  // window two hears of the delete at once: over the browser's channel (the
  // studio's windows in one browser) or the server's event stream (a window
  // in another engine); a window cut off from both learns it when it next saves
  for (const { name, apart, deaf } of [
    { name: 'hears', apart: false, deaf: false },
    { name: 'apart', apart: true, deaf: false },
    { name: 'deaf', apart: true, deaf: true },
  ]) {
    const remote = await startRegisteredRemote();
    const s = await startStudio({
      services: [remote],
      project: true,
      dist,
      accountToken: 'account-token-1',
      serverEnv: { QUORVANE_CLAUDE: fakeClaude, FAKE_CLAUDE_LOG: join(scratch, `claude-deleted-${name}.jsonl`) },
    });
    try {
      await claudeModel(s.server.base);
      const one = await openPanel(s.page, s.site.origin);
      await one.getByRole('textbox', { name: 'Message' }).fill(`kept in two ${name}`);
      await one.getByRole('button', { name: 'Send' }).click();
      await one.getByRole('log', { name: 'Conversation' }).getByText(`you said: kept in two ${name}`).waitFor();
      const [{ id }] = await waitFor(
        async () => {
          const list = await api(s.server.base, '/api/conversations');
          return list.length === 1 && list[0].turn_count === 1 ? list : null;
        },
        { what: 'the conversation saved' },
      );
      await waitFor(async () => JSON.stringify(await api(s.server.base, '/api/ui-state/chat-open-tabs')) === JSON.stringify([id]), { what: 'the open tab kept' });

      // window two reopens the tab by itself
      const page2 = await s.context.newPage();
      const seen2 = [];
      page2.on('request', (r) => seen2.push(r));
      if (apart) await page2.addInitScript(() => delete window.BroadcastChannel);
      if (deaf) await page2.route(/\/api\/events/, (route) => route.abort());
      const two = await openPanel(page2, s.site.origin);
      const tab2 = two.getByRole('tab', { name: `kept in two ${name}` });
      await tab2.waitFor();
      await two.getByRole('log', { name: 'Conversation' }).getByText(`you said: kept in two ${name}`).waitFor();
      // what window two is writing in it, not sent yet
      const thought = `a thought of two ${name}, not sent`;
      if (!deaf) await two.getByRole('textbox', { name: 'Message' }).fill(thought);

      await one.getByRole('button', { name: 'Earlier conversations' }).click();
      await one.getByRole('button', { name: `Delete kept in two ${name}` }).click();
      await one
        .getByRole('alertdialog', { name: `Delete kept in two ${name}` })
        .getByRole('button', { name: 'Delete' })
        .click();
      await one.getByText('No conversations in this project yet.', { exact: false }).waitFor();
      assert.deepEqual(await api(s.server.base, '/api/conversations'), []);

      // a window that did not hear of it learns it from its next save: a line sent there
      if (deaf) {
        await two.getByRole('textbox', { name: 'Message' }).fill('from two after the delete');
        await two.getByRole('button', { name: 'Send' }).click();
      }
      await page2
        .getByRole('status')
        .filter({ hasText: `“kept in two ${name}” was deleted in another window` })
        .waitFor();
      await waitFor(async () => (await tab2.count()) === 0, { what: "window two's tab of the deleted conversation closed" });
      // what was being written there (or sent there and never stored) is not lost with it:
      // it waits in the message box, and the card says so
      assert.equal(await two.getByRole('textbox', { name: 'Message' }).inputValue(), deaf ? 'from two after the delete' : thought, `${name}: the line written there stays`);
      await page2.getByRole('status').filter({ hasText: 'What you were writing in it is in the message box' }).waitFor();
      await shot(page2, `deleted-elsewhere-${name}`);

      // every save window two made of it has been answered: none stored it again
      const path = `/api/conversations/${id}`;
      await settled(seen2, path);
      await settled(seen2, path);
      assert.deepEqual(await api(s.server.base, '/api/conversations'), [], name);
      await page2.close();
    } finally {
      await s.close();
    }
  }
});

test("one conversation open in two windows shows each window's new turns in the other, keeping the other's draft and place", async () => {
  // the windows in one browser, a window that shares no channel with the other (another browser),
  // and one whose event stream is down while the other saves (it reads the tab again once it is back)
  for (const { name, apart, dropped } of [
    { name: 'together', apart: false, dropped: false },
    { name: 'apart', apart: true, dropped: false },
    { name: 'dropped', apart: true, dropped: true },
  ]) {
    const remote = await startRegisteredRemote();
    const s = await startStudio({
      services: [remote],
      project: true,
      dist,
      accountToken: 'account-token-1',
      serverEnv: { QUORVANE_CLAUDE: fakeClaude, FAKE_CLAUDE_LOG: join(scratch, `claude-live-${name}.jsonl`) },
    });
    try {
      await claudeModel(s.server.base);
      const one = await openPanel(s.page, s.site.origin);
      const say = async (panel, text, answer = `you said: ${text}`) => {
        await panel.getByRole('textbox', { name: 'Message' }).fill(text);
        await panel.getByRole('button', { name: 'Send' }).click();
        await panel.getByRole('log', { name: 'Conversation' }).getByText(answer).waitFor();
        await panel.getByRole('button', { name: 'Stop', exact: true }).waitFor({ state: 'detached' });
      };
      // a conversation long enough to scroll
      await say(one, 'steps 40 every 5', 'took 40 steps');
      const [{ id }] = await waitFor(
        async () => {
          const list = await api(s.server.base, '/api/conversations');
          return list.length === 1 && list[0].turn_count === 1 ? list : null;
        },
        { what: 'the conversation saved' },
      );
      const prompts = async () => (await api(s.server.base, `/api/conversations/${id}`)).messages.filter((m) => m.kind === 'user_prompt').map((m) => m.text);
      await waitFor(async () => JSON.stringify(await api(s.server.base, '/api/ui-state/chat-open-tabs')) === JSON.stringify([id]), { what: 'the open tab kept' });

      // window two reopens the tab by itself, writes a line it has not sent and scrolls up to read
      const page2 = await s.context.newPage();
      if (apart) await page2.addInitScript(() => delete window.BroadcastChannel);
      if (dropped) await followEventStreams(page2);
      const two = await openPanel(page2, s.site.origin);
      const log2 = two.getByRole('log', { name: 'Conversation' });
      await log2.getByText('took 40 steps').waitFor();
      await two.getByRole('textbox', { name: 'Message' }).fill('a thought of two, not sent');
      // the place read: the row at the middle of the list and how far down it stands
      const place = (key) =>
        log2.evaluate((el, key) => {
          const box = el.getBoundingClientRect();
          const row = key ? el.querySelector(`[data-row="${CSS.escape(key)}"]`) : document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2)?.closest('[data-row]');
          return row ? { key: row.dataset.row, top: Math.round(row.getBoundingClientRect().top - box.top), scrolled: el.scrollTop } : null;
        }, key);
      await log2.evaluate((el) => (el.scrollTop = Math.round((el.scrollHeight - el.clientHeight) / 2)));
      // once the rows drawn there are measured (the list keeps what is in view where it is as they are)
      const frames = () => page2.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      const read = await waitFor(
        async () => {
          const before = await place();
          await frames();
          const after = await place();
          return JSON.stringify(before) === JSON.stringify(after) ? after : null;
        },
        { what: "window two's place settled" },
      );
      assert.ok(read && read.scrolled > 0, 'window two is scrolled to the middle');

      const down = /\/api\/events/;
      if (dropped) {
        await page2.route(down, (route) => route.abort());
        await dropEventStreams(page2);
      }
      // window one goes on: window two shows it without a reload or a save of its own
      await say(one, 'the next from one');
      await waitFor(async () => JSON.stringify(await prompts()) === JSON.stringify(['steps 40 every 5', 'the next from one']), { what: "window one's turn stored" });
      if (dropped) {
        assert.equal(await log2.getByText('you said: the next from one').count(), 0, 'nothing heard while the stream is down');
        await page2.unroute(down);
      }
      await log2.getByText('you said: the next from one').waitFor({ state: 'attached', timeout: 20_000 });
      assert.equal(await two.getByRole('textbox', { name: 'Message' }).inputValue(), 'a thought of two, not sent', "window two's draft stays");
      const now = await place(read.key);
      assert.ok(now && Math.abs(now.top - read.top) <= 2, `${name}: window two stays where it was read (${JSON.stringify(read)}, now ${JSON.stringify(now)})`);
      await shot(page2, `live-${name}`);

      // and the other way round, from the end of the list
      await two.getByRole('textbox', { name: 'Message' }).fill('');
      await log2.evaluate((el) => (el.scrollTop = el.scrollHeight));
      await say(two, 'then from two');
      await one.getByRole('log', { name: 'Conversation' }).getByText('you said: then from two').waitFor({ timeout: 20_000 });
      await waitFor(async () => JSON.stringify(await prompts()) === JSON.stringify(['steps 40 every 5', 'the next from one', 'then from two']), { what: 'every turn of both windows stored in order' });
      await page2.close();
    } finally {
      await s.close();
    }
  }
});

test("one conversation open in two windows: the line under it tells the conversation's last turn, whichever window ran it", async () => {
  const remote = await startRegisteredRemote();
  const s = await startStudio({
    services: [remote],
    project: true,
    dist,
    accountToken: 'account-token-1',
    serverEnv: { QUORVANE_CLAUDE: fakeClaude, FAKE_CLAUDE_LOG: join(scratch, 'claude-footer.jsonl') },
  });
  try {
    await claudeModel(s.server.base);
    const one = await openPanel(s.page, s.site.origin);
    const footer = (panel) => panel.locator('.turn-status > span').first();
    // "figures IN OUT": the fake agent's turn reads IN tokens, writes OUT and costs (IN+OUT)/10000 dollars
    const told = (input, output) => `${input} in · ${output} out  ·  Session so far $${((input + output) / 10000).toFixed(4)}`;
    const say = async (panel, input, output) => {
      await panel.getByRole('textbox', { name: 'Message' }).fill(`figures ${input} ${output}`);
      await panel.getByRole('button', { name: 'Send' }).click();
      await panel.getByRole('log', { name: 'Conversation' }).getByText(`you said: figures ${input} ${output}`).waitFor();
      await panel.getByRole('button', { name: 'Stop', exact: true }).waitFor({ state: 'detached' });
    };
    const shows = async (panel, what, input, output) => {
      const want = told(input, output);
      const seen = await waitFor(async () => ((await footer(panel).textContent()) === want ? true : null), { what, timeoutMs: 20_000 }).catch(() => false);
      if (!seen) assert.equal(await footer(panel).textContent(), want, what);
    };
    const stored = async (count) => {
      const [c] = await api(s.server.base, '/api/conversations');
      return c && c.turn_count === count ? c : null;
    };

    await say(one, 101, 202);
    const { id } = await waitFor(() => stored(1), { what: 'the first turn saved' });
    await shows(one, "window one's first turn", 101, 202);

    const page2 = await s.context.newPage();
    let two = await openPanel(page2, s.site.origin);
    await two.getByRole('log', { name: 'Conversation' }).getByText('you said: figures 101 202').waitFor();
    await shows(two, 'window two opens on the stored last turn', 101, 202);

    // a turn in each window in turn: the other shows its figures as its save comes, without a turn of its own
    for (const [ran, other, input, output] of [
      [() => two, () => one, 303, 404],
      [() => one, () => two, 505, 606],
    ]) {
      await say(ran(), input, output);
      await shows(ran(), `the window that ran ${input}/${output} shows it`, input, output);
      await other().getByRole('log', { name: 'Conversation' }).getByText(`you said: figures ${input} ${output}`).waitFor({ timeout: 20_000 });
      await shows(other(), `the other window shows ${input}/${output}`, input, output);
    }
    await waitFor(async () => (await api(s.server.base, `/api/conversations/${id}`)).messages.filter((m) => m.kind === 'user_prompt').length === 3 || null, {
      what: 'three turns stored',
    });
    await shot(page2, 'footer-other-window');

    // a reload reads what is stored: the last turn is still window one's
    await page2.reload();
    two = await openPanel(page2, s.site.origin);
    await two.getByRole('log', { name: 'Conversation' }).getByText('you said: figures 505 606').waitFor();
    await shows(two, 'window two after a reload', 505, 606);

    // and window two's own next turn shows its own figures, in both windows
    await say(two, 707, 808);
    await shows(two, "window two's own next turn", 707, 808);
    await shows(one, "window two's next turn in window one", 707, 808);
    await page2.close();
  } finally {
    await s.close();
  }
});

test('a model picked in one window is the model of every window: the other shows it at once and its turns go with it', async () => {
  const { remote, runs } = await startTurnService((res, body) =>
    res.end(
      frame({ event: 'stream_start', stream_type: 'message' }) +
        frame({ event: 'delta', stream_type: 'message', content: `${body.model} answered ${body.message}` }) +
        frame({ event: 'run_complete', summary: '' }),
    ),
  );
  const models = [
    { id: 'fake-model', name: 'Fake model' },
    { id: 'other-model', name: 'Other model' },
  ];
  const s = await startStudio({ services: [remote], project: true, dist, userFiles: connectedOpenRouter(models) });
  try {
    await api(s.server.base, '/api/ui-state/selected-model', { method: 'PUT', body: JSON.stringify({ provider: 'openrouter', id: 'fake-model' }) });
    const one = await openPanel(s.page, s.site.origin);
    const page2 = await s.context.newPage();
    await followEventStreams(page2);
    const two = await openPanel(page2, s.site.origin);
    const picked = (panel) => panel.getByRole('combobox', { name: 'Model' }).inputValue();
    assert.equal(await picked(two), 'openrouter\u0000fake-model');

    await one.getByRole('combobox', { name: 'Model' }).selectOption('openrouter\u0000other-model');
    await waitFor(async () => (await picked(two)) === 'openrouter\u0000other-model', { what: 'window two showing the model picked in window one' });
    if (shots) await page2.screenshot({ path: join(shots, 'conversation-corners-model-followed.png') });
    await two.getByRole('textbox', { name: 'Message' }).fill('which model?');
    await two.getByRole('button', { name: 'Send' }).click();
    await two.getByRole('log', { name: 'Conversation' }).getByText('other-model answered which model?').waitFor();
    assert.deepEqual(
      runs.map((r) => r.model),
      ['other-model'],
    );
    assert.deepEqual(await api(s.server.base, '/api/ui-state/selected-model'), { id: 'other-model', provider: 'openrouter' });

    // picked while window two's event stream is down: window two takes it when the stream comes back
    const refuse = (route) => route.abort('connectionrefused');
    await page2.route('**/api/events*', refuse);
    await dropEventStreams(page2);
    await one.getByRole('combobox', { name: 'Model' }).selectOption('openrouter\u0000fake-model');
    await waitFor(async () => (await api(s.server.base, '/api/ui-state/selected-model'))?.id === 'fake-model', { what: 'the pick stored' });
    assert.equal(await picked(two), 'openrouter\u0000other-model');
    const reconnected = page2.waitForResponse((r) => r.url().includes('/api/events'), { timeout: 60_000 });
    await page2.unroute('**/api/events*', refuse);
    await reconnected;
    await waitFor(async () => (await picked(two)) === 'openrouter\u0000fake-model', { what: 'window two taking the pick made while its stream was down' });
  } finally {
    await s.close();
  }
});

test("a window that saw another window's turn on another agent goes on in that agent's session", async () => {
  const remote = await startRegisteredRemote();
  const fakeCodex = resolve(here, '../../../tests/fixtures/acp/codex-acp');
  const codexLog = join(scratch, 'codex-two-windows.jsonl');
  const s = await startStudio({
    services: [remote],
    project: true,
    dist,
    accountToken: 'account-token-1',
    serverEnv: { QUORVANE_CLAUDE: fakeClaude, FAKE_CLAUDE_LOG: join(scratch, 'claude-two-agents.jsonl'), QUORVANE_CODEX_ACP: fakeCodex, FAKE_ACP_LOG: codexLog },
  });
  try {
    await api(s.server.base, '/api/claude/providers/enabled?provider=acp%3Acodex', { method: 'POST', body: JSON.stringify({ enabled: true }) });
    const say = async (panel, text, answer) => {
      await panel.getByRole('textbox', { name: 'Message' }).fill(text);
      await panel.getByRole('button', { name: 'Send' }).click();
      await panel.getByRole('log', { name: 'Conversation' }).getByText(answer).waitFor();
      await panel.getByRole('button', { name: 'Stop', exact: true }).waitFor({ state: 'detached' });
    };
    await claudeModel(s.server.base);
    await say(await openPanel(s.page, s.site.origin), 'first in claude', 'you said: first in claude');
    const [{ id }] = await waitFor(
      async () => {
        const list = await api(s.server.base, '/api/conversations');
        return list.length === 1 && list[0].turn_count === 1 ? list : null;
      },
      { what: 'the first turn saved' },
    );
    await waitFor(async () => JSON.stringify(await api(s.server.base, '/api/ui-state/chat-open-tabs')) === JSON.stringify([id]), { what: 'the open tab kept' });

    // both windows hold the conversation as Claude Code left it; window one goes on in Codex
    await api(s.server.base, '/api/ui-state/selected-model', { method: 'PUT', body: JSON.stringify({ provider: 'acp:codex', id: 'm0' }) });
    const page2 = await s.context.newPage();
    const two = await openPanel(page2, s.site.origin);
    await two.getByRole('log', { name: 'Conversation' }).getByText('you said: first in claude').waitFor();
    await say(await openPanel(s.page, s.site.origin), 'say hello', 'hello from codex m0');
    await waitFor(async () => (await api(s.server.base, `/api/conversations/${id}`)).cli_conversation_id === 'sess-1', { what: "Codex's session stored" });

    // window two shows that turn, and its own next line goes on in Codex's session
    await two.getByRole('log', { name: 'Conversation' }).getByText('hello from codex m0').waitFor({ timeout: 20_000 });
    await say(two, 'and then', 'you said: and then');
    // each start of the agent that took a turn (the model list starts it too), with the session it opened
    const starts = [];
    for (const line of await logLines(codexLog)) {
      if (line.pid) starts.push({ session: null, prompted: false });
      else if (line.in?.method === 'session/new' || line.in?.method === 'session/load') starts.at(-1).session = `${line.in.method} ${line.in.params?.sessionId ?? ''}`.trim();
      else if (line.in?.method === 'session/prompt') starts.at(-1).prompted = true;
    }
    const sessions = starts.filter((t) => t.prompted).map((t) => t.session);
    assert.deepEqual(sessions, ['session/new', 'session/load sess-1']);
    await waitFor(async () => (await api(s.server.base, `/api/conversations/${id}`)).messages.filter((m) => m.kind === 'user_prompt').length === 3, { what: "window two's turn stored" });
    const stored = await api(s.server.base, `/api/conversations/${id}`);
    assert.equal(stored.cli_conversation_id, 'sess-1');
    assert.equal(stored.model_selection?.provider, 'acp:codex');
    await shot(page2, 'two-agents');
  } finally {
    await s.close();
  }
});
