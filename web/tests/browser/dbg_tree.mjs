import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { api, startStudio } from './harness.mjs';
const s = await startStudio({ project: true, projectFiles: { 'video/media/pre.mp4': 'x', 'video/media/pre.txt': 'x' } });
try {
  await mkdir(join(s.projectDir, 'video', 'media'), { recursive: true });
  await writeFile(join(s.projectDir, 'video', 'media', 'late.mp4'), 'xx');
  await new Promise((r) => setTimeout(r, 4000));
  const tree = await api(s.server.base, '/api/file-tree');
  console.log(JSON.stringify(tree).slice(0, 1500));
} finally {
  await s.close();
}
