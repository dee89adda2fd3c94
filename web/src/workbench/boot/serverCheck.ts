// Whether the studio's server answers this tab at all. The start-up reads
// forgive every failure (an empty studio is a fine first start), so without
// this check a server that is down, or one that refuses the tab, would look
// like a studio with no project open.
import { createStore } from 'zustand/vanilla';
import { useStore } from 'zustand';
import { closeCard, showCard } from '../../services/cards';
import { probeServer, type ServerReach } from '../../services/serverReach';
import { hasCore } from '../../platform/bridge';
import { on } from '../../platform/bus';

export type { ServerReach };

/** The last check's finding; 'answers' until a check says otherwise. */
export const serverReachStore = createStore<{ reach: ServerReach }>(() => ({ reach: 'answers' }));
export const useServerReach = (): ServerReach => useStore(serverReachStore, (s) => s.reach);

const CARD_KEY = 'server-unreachable';
const PROBE_TIMEOUT_MS = 8000;
/** A server that answered once is gone when it does not answer within this. */
const LOST_TIMEOUT_MS = 3000;
// A Retry the user asked for waits as long as the first check does: a server
// that is back but slow (a crowded machine, an index being opened) must not
// be taken for one still stopped.

export const NOT_ANSWERING = "The studio's server is not answering";
export const REFUSED = "The studio's server refused this tab — open it from the Quorvane window.";
/** A browser tab of the page the server serves: its token comes with the address scripts/run printed. */
export const REFUSED_SERVED = "The studio's server refused this tab — open the address scripts/run printed, with its #token.";

/** The server answered this page, then went away. */
export const STOPPED = "The studio's server stopped";
/** Nothing restarts the server a window started: it came with the window's port and token. */
export const STOPPED_WINDOW = 'Nothing starts it again while this window is open: close the window and open Quorvane again. Your unsaved edits are kept; Retry picks up a server that answers again.';
export const STOPPED_SERVED = 'Start the server again (scripts/run), then Retry. Your unsaved edits are kept.';

/** A server answers again but refuses the token this tab had: it is another start, with a token of its own. */
export const RESTARTED = 'The studio was started again';
export const RESTARTED_SERVED =
  'The server answering now has a new token, so this tab is refused. Its new address is the one scripts/run printed: paste it into this tab (or open it in a new one). Your unsaved edits are kept.';
export const RESTARTED_WINDOW = 'The server answering now does not know this window: close the window and open Quorvane again. Your unsaved edits are kept.';

export const refusedTitle = (): string => (hasCore() ? REFUSED : REFUSED_SERVED);

export function reachText(reach: ServerReach): string {
  return reach === 'refused'
    ? 'Nothing of your projects is shown in a tab the server does not know.'
    : 'Nothing of your projects can be shown until it answers. It may still be starting (the studio opens by itself once it answers), or it has stopped.';
}

const probe = (timeoutMs = PROBE_TIMEOUT_MS): Promise<ServerReach> => probeServer(timeoutMs);

/** How often a page whose server has not answered yet asks again by itself. */
const PICK_UP_EVERY_MS = 2000;
let pickingUp = false;

// A server that is still starting (a crowded machine, a large index opened
// at start) answers a while after the page asked: the page asks again by
// itself and starts over once it answers, as Retry would.
async function pickUpWhenItAnswers(reload: () => void): Promise<void> {
  if (pickingUp) return;
  pickingUp = true;
  try {
    for (;;) {
      await new Promise((done) => setTimeout(done, PICK_UP_EVERY_MS));
      if (serverReachStore.getState().reach !== 'silent') return;
      const reach = await probe();
      if (reach === 'answers') {
        reload();
        return;
      }
      // A server that answers but refuses this tab: said so, as at the start.
      if (reach === 'refused') {
        void checkServer(reload);
        return;
      }
    }
  } finally {
    pickingUp = false;
  }
}

/** Checks the server once the page starts; a silent or refusing server gets a card with a retry. */
export async function checkServer(reload: () => void = () => location.reload()): Promise<ServerReach> {
  const reach = await probe();
  serverReachStore.setState({ reach });
  if (reach === 'answers') {
    closeCard(CARD_KEY);
    answered = true;
    return reach;
  }
  if (reach === 'silent') void pickUpWhenItAnswers(reload);
  const retry = async () => {
    showCard({ key: CARD_KEY, tone: 'progress', title: 'Trying the server again…', text: '' });
    // Once it answers, the studio starts again from the top with its data.
    if ((await probe()) === 'answers') reload();
    else void checkServer(reload);
  };
  showCard({
    key: CARD_KEY,
    tone: 'error',
    title: reach === 'refused' ? refusedTitle() : NOT_ANSWERING,
    text: reachText(reach),
    actions: [{ label: 'Retry', run: () => void retry() }],
  });
  return reach;
}

// Whether the server has answered this page: from then on a server that goes
// silent has stopped, and is said so whenever the event stream drops.
let answered = false;
let checking = false;

async function checkLost(reload: () => void): Promise<void> {
  if (!answered || checking) return;
  checking = true;
  try {
    const reach = await probe(LOST_TIMEOUT_MS);
    if (reach !== 'silent') return;
    serverReachStore.setState({ reach });
    showStopped(reload);
  } finally {
    checking = false;
  }
}

/** Retry after the server went away: it answers (the page starts again), refuses this tab (another start), or is still silent. */
async function retryLost(reload: () => void): Promise<void> {
  showCard({ key: CARD_KEY, tone: 'progress', title: 'Trying the server again…', text: '' });
  const reach = await probe(PROBE_TIMEOUT_MS);
  // The drafts are kept in local storage: the page read anew gets them back.
  if (reach === 'answers') reload();
  else if (reach === 'refused') showRestarted(reload);
  else showStopped(reload);
}

function showStopped(reload: () => void): void {
  showCard({
    key: CARD_KEY,
    tone: 'error',
    title: STOPPED,
    text: hasCore() ? STOPPED_WINDOW : STOPPED_SERVED,
    actions: [{ label: 'Retry', run: () => void retryLost(reload) }],
  });
}

function showRestarted(reload: () => void): void {
  serverReachStore.setState({ reach: 'refused' });
  showCard({
    key: CARD_KEY,
    tone: 'error',
    title: RESTARTED,
    text: hasCore() ? RESTARTED_WINDOW : RESTARTED_SERVED,
    actions: [{ label: 'Retry', run: () => void retryLost(reload) }],
  });
}

/** Checks the server each time the event stream drops; a server that answered and is silent now gets the stopped card. */
export function watchServerLoss(reload: () => void = () => location.reload()): () => void {
  return on('server:dropped', () => void checkLost(reload));
}
