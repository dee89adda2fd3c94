// Keeps the task daemon provisioned for the signed-in account: mints a daemon
// token when it has none (or a dead one), re-keys it when it works for someone
// else, and leaves alone a daemon that serves another remote service.
import { account, accountStore, type AccountRecord } from '../platform/account';
import { remoteBase } from '../platform/bases';
import { vizede } from '../platform/vizede';
import { sameRemote } from '../platform/remoteBase';
import { reportError } from './diagnostics';
import { applyRemoteSettings } from './privacy';
import * as remoteService from '../platform/api/remoteService';

export type CheckOutcome = 'other-remote' | 'minted' | 'rekeyed' | 'fine';

let running: Promise<CheckOutcome> | null = null;

async function provision(): Promise<void> {
  const token = await account.ensureToken();
  if (!token) throw new Error('Tasks live on your Quorvane account — sign in once and try again.');
  const minted = await remoteService.mintAccountToken('vizede');
  if (!minted?.plaintext) throw new Error('the account service minted no token');
  await vizede.storeToken(minted.plaintext);
}

async function check(): Promise<CheckOutcome> {
  const status = await vizede.status();
  if (status.upstream && !sameRemote(status.upstream, remoteBase)) return 'other-remote';
  if (!status.token_present || status.token_dead) {
    await provision();
    return 'minted';
  }
  const userId = account.userId();
  if (!userId || !status.account_id || status.account_id === userId) return 'fine';
  await provision();
  return 'rekeyed';
}

/** Never twice at once: a second caller waits for the running check. */
export function accountCheck(): Promise<CheckOutcome> {
  running ??= check().finally(() => {
    running = null;
  });
  return running;
}

const SETTINGS_RETRIES_MS = [1500, 3000, 4500];

/** The privacy switches from the account's remote settings, retried a few times while the service wakes. */
async function loadPrivacy(): Promise<void> {
  for (let attempt = 0; ; attempt++) {
    try {
      const answer = await remoteService.readUserSettings();
      applyRemoteSettings(answer?.settings ?? {});
      return;
    } catch {
      const wait = SETTINGS_RETRIES_MS[attempt];
      if (wait === undefined) return;
      await new Promise((r) => setTimeout(r, wait));
    }
  }
}

/** Reads the account record; developer-only menus depend on it. */
export async function loadAccount(): Promise<AccountRecord | null> {
  const token = await account.ensureToken().catch(() => null);
  if (!token) return null;
  try {
    const me = await remoteService.readAccountRecord<AccountRecord>();
    account.setUser(me);
    void loadPrivacy();
    return me;
  } catch {
    return null;
  }
}

let timer: ReturnType<typeof setInterval> | null = null;

/** Runs the check when the user changes and every 30 s while signed in. */
export function startAccountCheck(): void {
  let lastUser: string | null = null;
  const run = () => accountCheck().catch((e) => reportError('account check', e));
  accountStore.subscribe((state) => {
    const id = (state.user?.id as string | undefined) ?? null;
    if (id === lastUser) return;
    lastUser = id;
    if (timer) clearInterval(timer);
    timer = null;
    if (id) {
      void run();
      timer = setInterval(run, 30_000);
    }
  });
  void loadAccount();
}
