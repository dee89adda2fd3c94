import { startStudio, TOKEN } from './harness.mjs';
const s = await startStudio({});
const h = { 'x-quorvane-token': TOKEN };
try {
  const b = s.server.base;
  let r = await fetch(`${b}/api/three-d/asset-folders/models`, { method: 'POST', headers: { ...h, 'content-type': 'application/json' }, body: JSON.stringify({ path: 'chairs' }) });
  console.log('folder', r.status, await r.text());
  r = await fetch(`${b}/api/three-d/assets/models/chairs%2Foak%20chair.glb`, { method: 'PUT', headers: { ...h, 'content-type': 'model/gltf-binary' }, body: Buffer.from('glTFxxxx') });
  console.log('put', r.status, await r.text());
  r = await fetch(`${b}/api/three-d/assets/models/chairs%2Foak%20chair.glb`, { method: 'DELETE', headers: h });
  console.log('delete', r.status, await r.text());
  r = await fetch(`${b}/api/three-d/assets`, { headers: h });
  console.log('list', r.status, (await r.text()).slice(0, 300));
} finally {
  await s.close();
}
