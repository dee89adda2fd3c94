// For developer accounts: the home agent imports the project's pending
// sessions a minute after start and then every six hours.
import { accountStore } from '../../platform/account';
import { importHomeSessions } from '../../platform/api/claude';
import { logFailure } from '../../services/failures';

const FIRST_MS = 60_000;
const EVERY_MS = 6 * 60 * 60 * 1000;

export function startHomeImports(): void {
  let started = false;
  const start = () => {
    if (started || accountStore.getState().user?.is_quorvane_dev !== true) return;
    started = true;
    // a failed round is tried again at the next interval
    const run = () => void importHomeSessions().catch(logFailure('home sessions: an import round failed'));
    setTimeout(() => {
      run();
      setInterval(run, EVERY_MS);
    }, FIRST_MS);
  };
  start();
  accountStore.subscribe(start);
}
