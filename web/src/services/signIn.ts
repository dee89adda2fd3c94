// The Quorvane account's browser sign-in: the server makes the address, the
// desktop shell opens it in the system browser, and the server's callback
// ends the wait with "BrowserSignInFinished" on the event stream.
import { createStore } from 'zustand/vanilla';
import { on } from '../platform/bus';
import { account } from '../platform/account';
import { openExternal } from '../platform/commands';
import { loadAccount } from './accountCheck';
import { remoteReachable, UNREACHABLE_SENTENCE } from './reachability';
import { cancelBrowserSignIn, forgetCredentials, startBrowserSignIn } from '../platform/api/auth';
import { logFailure } from './failures';

export type SignInPhase = 'idle' | 'starting' | 'waiting' | 'finishing' | 'signing-out';

export interface SignInState {
  phase: SignInPhase;
  /** why the last attempt did not end signed in, in the words of whoever refused */
  error: string | null;
}

export const signInStore = createStore<SignInState>(() => ({ phase: 'idle', error: null }));

const DEVICE_NAME = 'Quorvane Studio';

function reason(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

let listening = false;

function listen(): void {
  if (listening) return;
  listening = true;
  on('server:other', (event) => {
    const e = event as { type?: string; payload?: { ok?: unknown; message?: unknown } };
    if (e.type !== 'BrowserSignInFinished') return;
    if (signInStore.getState().phase !== 'waiting') return;
    if (e.payload?.ok === true) void finish();
    else signInStore.setState({ phase: 'idle', error: typeof e.payload?.message === 'string' && e.payload.message ? e.payload.message : 'The sign-in did not finish.' });
  });
}

async function finish(): Promise<void> {
  signInStore.setState({ phase: 'finishing', error: null });
  account.reset();
  try {
    const token = await account.ensureToken();
    if (!token) throw new Error('The sign-in finished but no account token was kept.');
    const me = await loadAccount();
    signInStore.setState({ phase: 'idle', error: me ? null : 'Signed in, but the account could not be read from the Quorvane service yet.' });
  } catch (error) {
    signInStore.setState({ phase: 'idle', error: reason(error) });
  }
}

/** Opens the sign-in page in the system browser and waits for the server's callback. */
export async function startSignIn(): Promise<void> {
  const { phase } = signInStore.getState();
  if (phase !== 'idle') return;
  listen();
  signInStore.setState({ phase: 'starting', error: null });
  try {
    if (!(await remoteReachable())) throw new Error(UNREACHABLE_SENTENCE);
    const answer = await startBrowserSignIn(DEVICE_NAME);
    if (typeof answer?.url !== 'string' || !answer.url) throw new Error('The server gave no sign-in address.');
    signInStore.setState({ phase: 'waiting' });
    await openExternal(answer.url);
  } catch (error) {
    signInStore.setState({ phase: 'idle', error: reason(error) });
  }
}

/** The last attempt's refusal, read and put away. */
export function dismissSignInError(): void {
  signInStore.setState({ error: null });
}

/** Stops waiting; the server drops the pending sign-in so its link expires. */
export async function cancelSignIn(): Promise<void> {
  signInStore.setState({ phase: 'idle', error: null });
  // unheard, the pending sign-in expires by itself
  await cancelBrowserSignIn().catch(logFailure('sign-in: the server was not told of the cancel'));
}

export async function signOut(): Promise<void> {
  signInStore.setState({ phase: 'signing-out', error: null });
  try {
    await forgetCredentials();
    account.signOut();
    signInStore.setState({ phase: 'idle' });
  } catch (error) {
    signInStore.setState({ phase: 'idle', error: reason(error) });
  }
}
