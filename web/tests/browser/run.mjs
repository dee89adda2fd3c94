// Runs one browser test file under node --test. Tests that need the task
// daemon's fixed port (8056) or the remote fallback (8002) run in a private
// network namespace with only loopback up, so they never meet a real daemon
// and can run side by side.
//
//   node run.mjs <name> [--private-network]
import { spawnSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const [name, flag] = process.argv.slice(2);
if (!name) {
  console.error('usage: run.mjs <test name> [--private-network]');
  process.exit(2);
}
const file = join(here, `${name}.test.mjs`);
const SKIP = 77;

let result;
if (flag === '--private-network' && process.env.QV_WEB_IN_PRIVATE_NETWORK !== '1') {
  const probe = spawnSync('unshare', ['--net', 'true']);
  if (probe.status !== 0) {
    console.log('skipped: no private network namespace here (unshare --net needs root or user namespaces)');
    process.exit(SKIP);
  }
  result = spawnSync('unshare', ['--net', 'sh', '-c', 'ip link set lo up && exec "$0" --test --test-concurrency=1 "$1"', process.execPath, file], {
    stdio: 'inherit',
    env: { ...process.env, QV_WEB_IN_PRIVATE_NETWORK: '1' },
  });
} else {
  result = spawnSync(process.execPath, ['--test', '--test-concurrency=1', file], { stdio: 'inherit' });
}
process.exit(result.status ?? 1);
