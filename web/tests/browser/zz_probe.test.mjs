import { test, before, after } from 'node:test';
import { startStudio } from './harness.mjs';
let s;
before(async () => {
  s = await startStudio({ project: false });
  await s.page.goto(s.site.origin + '/');
  await s.page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
});
after(async () => { await s?.close(); });
test('probe', async () => {
  await s.page.waitForTimeout(1500);
  await s.page.screenshot({ path: '/tmp/tp/shots/probe3.png' });
  console.log('tabs', await s.page.getByRole('tab', { name: 'Terminal', exact: true }).count());
  if (await s.page.getByRole('tab', { name: 'Terminal', exact: true }).count()) {
    await s.page.getByRole('tab', { name: 'Terminal', exact: true }).click();
    await s.page.waitForTimeout(1500);
    await s.page.locator('.terminal-host').first().click();
    await s.page.keyboard.type('pwd\n');
    await s.page.waitForTimeout(1000);
    await s.page.screenshot({ path: '/tmp/tp/shots/probe4.png' });
  }
});
