// The server's account sign-in (libs/server/src/auth): the browser sign-in's
// address, and forgetting the account's credentials.
import { api } from '../http';

export function startBrowserSignIn(device_name: string): Promise<{ url?: unknown }> {
  return api.post<{ url?: unknown }>('/api/auth/browser', { device_name });
}

/** Drops the pending browser sign-in, so its link expires. */
export function cancelBrowserSignIn(): Promise<void> {
  return api.delete('/api/auth/browser');
}

export function forgetCredentials(): Promise<void> {
  return api.delete('/api/auth/credentials');
}
