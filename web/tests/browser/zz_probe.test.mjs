import { test } from 'node:test';
import { openCodeStudio } from './code_fixture.mjs';
import { api } from './harness.mjs';
test('probe', async () => {
  const s = await openCodeStudio();
  try {
    console.log(JSON.stringify(await api(s.server.base, '/api/search?q=greet&limit=50')));
    console.log(JSON.stringify(await api(s.server.base, '/api/symbol-intel?file=app/greet.py&line=1&col=4&token=greet')));
    console.log(JSON.stringify(await api(s.server.base, '/api/graph/symbol/sum')).slice(0, 600));
  } finally {
    await s.close();
  }
});
