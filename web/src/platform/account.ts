// The signed-in account as the page holds it: its token for the remote service
// and its record. The token never leaves this module except as a header.
import { createStore } from 'zustand/vanilla';
import { serverBase } from './bases';
import { parseJson } from '../base/json';

export interface AccountRecord {
  id?: string;
  user_id?: string;
  username?: string;
  email?: string;
  is_quorvane_dev?: boolean;
  [key: string]: unknown;
}

interface AccountState {
  token: string | null;
  user: AccountRecord | null;
  checked: boolean;
}

export const accountStore = createStore<AccountState>(() => ({ token: null, user: null, checked: false }));

let fetching: Promise<string | null> | null = null;

export const account = {
  token(): string | null {
    return accountStore.getState().token;
  },
  userId(): string | null {
    const user = accountStore.getState().user;
    return (user?.id as string | undefined) ?? (user?.user_id as string | undefined) ?? null;
  },
  /** The account token: held, else asked of the server once (404: signed out). */
  async ensureToken(): Promise<string | null> {
    const held = accountStore.getState().token;
    if (held) return held;
    if (accountStore.getState().checked) return null;
    fetching ??= (async () => {
      try {
        const answer = await fetch(`${serverBase}/api/auth/token`);
        if (answer.status === 404) return null;
        if (!answer.ok) {
          let detail = `${answer.status} ${answer.statusText}`;
          // a body that is not JSON keeps the status line
          const body = parseJson(await answer.text()) as { detail?: unknown; error?: unknown } | undefined;
          if (typeof body?.detail === 'string') detail = body.detail;
          else if (typeof body?.error === 'string') detail = body.error;
          throw new Error(detail);
        }
        const { token } = (await answer.json()) as { token?: unknown };
        const value = typeof token === 'string' && token ? token : null;
        accountStore.setState({ token: value });
        return value;
      } finally {
        accountStore.setState({ checked: true });
        fetching = null;
      }
    })();
    return fetching;
  },
  setUser(user: AccountRecord | null): void {
    accountStore.setState({ user });
  },
  signOut(): void {
    accountStore.setState({ token: null, user: null, checked: true });
  },
  /** Forgets what was read so the next ensureToken() asks the server again (after a sign-in). */
  reset(): void {
    accountStore.setState({ token: null, user: null, checked: false });
  },
};

/** The name the page shows for the signed-in user. */
export function accountName(user: AccountRecord | null): string | null {
  if (!user) return null;
  for (const key of ['username', 'name', 'display_name', 'email']) {
    const v = user[key];
    if (typeof v === 'string' && v.trim()) return v.trim();
  }
  return null;
}
