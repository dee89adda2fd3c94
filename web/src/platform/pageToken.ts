// The token of a page the server serves itself (a browser tab on a machine
// without the desktop window). scripts/run prints the address with the token in
// its fragment (#token=…), which the browser never sends: the page takes it
// out of the address bar at once and keeps it in this tab's session storage,
// so a reload works and a new tab needs the printed address again.
import { readStorage, writeStorage } from './storage';

/** The fragment key the server prints the token under (common/served_page.hpp). */
export const PAGE_TOKEN_KEY = 'token';
const KEPT = 'quorvane.page-token';

// What a header can carry: visible ASCII, no blanks.
const usable = (token: string | null): token is string => token !== null && /^[\x21-\x7e]{1,512}$/.test(token);

let taken: string | null | undefined;

/**
 * Reads the token from the address's fragment (once per load) and removes it
 * from the address bar, else the one this tab kept; null when there is none.
 */
export function takePageToken(): string | null {
  if (taken !== undefined) return taken;
  taken = null;
  if (typeof location === 'undefined') return null;
  const fragment = new URLSearchParams(location.hash.replace(/^#/, ''));
  const given = fragment.get(PAGE_TOKEN_KEY);
  if (given !== null) {
    fragment.delete(PAGE_TOKEN_KEY);
    const rest = fragment.toString();
    history.replaceState(history.state, '', `${location.pathname}${location.search}${rest ? `#${rest}` : ''}`);
    if (usable(given)) {
      // with session storage off the token lasts this load only
      writeStorage('session', KEPT, given);
      taken = given;
      return taken;
    }
  }
  const kept = readStorage('session', KEPT);
  taken = usable(kept) ? kept : null;
  return taken;
}
