// The media, video and design workspaces (private network, so the server's
// image catalog cannot reach a vendor): each shows real data or the server's
// refusal, never invented data; the design document survives a reload.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { api, startStudio, waitFor } from './harness.mjs';

async function open(s, workspace) {
  await api(s.server.base, '/api/ui-state/workspace', { method: 'PUT', body: JSON.stringify(workspace) });
  await s.page.goto(s.site.origin + '/');
  await s.page.waitForSelector('#boot-splash', { state: 'detached', timeout: 20_000 });
}

test('design frames and layers are kept; media and video show what the server answers', async () => {
  const s = await startStudio();
  try {
    await open(s, 'design');
    const design = s.page.getByLabel('Design editor');
    await design.getByText('No frames yet').waitFor();
    await design.getByRole('button', { name: 'Frame' }).click();
    await design.getByRole('button', { name: 'Layer' }).click();
    await design.getByText('Layer 1').waitFor();
    await waitFor(async () => {
      const doc = await api(s.server.base, '/api/ui-state/design.document').catch(() => null);
      return doc?.frames?.[0]?.layers?.length === 1;
    }, { what: 'the design document saved' });
    await s.page.reload();
    await s.page.getByLabel('Design editor').getByText('Layer 1').waitFor({ timeout: 20_000 });

    await open(s, 'media');
    const media = s.page.getByLabel('Media studio');
    // the gallery of a fresh home is empty; the catalog is either listed or refused, never blank
    await media.getByText('No pictures yet').waitFor({ timeout: 20_000 });
    await waitFor(async () => (await media.getByLabel('Image model').count()) + (await media.getByText(/image model/i).count()) > 0, { what: 'the catalog state' });
    assert.equal(await media.getByText('Reading the image models…').count(), 0);

    await open(s, 'video');
    const video = s.page.getByLabel('Video editor');
    await video.getByText('No clips yet').waitFor();
    await video.locator('input[type=file]').setInputFiles({ name: 'clip.mp4', mimeType: 'video/mp4', buffer: Buffer.from('not really a video') });
    await video.getByRole('alert').waitFor();
    assert.equal(await video.getByText('clip.mp4').count(), 0);
    assert.equal(await video.getByRole('button', { name: 'Export' }).isDisabled(), true);
  } finally {
    await s.close();
  }
});
