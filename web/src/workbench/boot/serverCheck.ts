// Whether the studio's server answers this tab at all. The start-up reads
// forgive every failure (an empty studio is a fine first start), so without
// this check a server that is down, or one that refuses the tab, would look
// like a studio with no project open.
import { createStore } from 'zustand/vanilla';
import { useStore } from 'zustand';
import { ApiError } from '../../platform/http';
import { closeCard, showCard } from '../../services/cards';
import { activeProject } from '../../platform/api/projects';
import { hasCore } from '../../platform/bridge';

export type ServerReach = 'answers' | 'silent' | 'refused';

/** The last check's finding; 'answers' until a check says otherwise. */
export const serverReachStore = createStore<{ reach: ServerReach }>(() => ({ reach: 'answers' }));
export const useServerReach = (): ServerReach => useStore(serverReachStore, (s) => s.reach);

const CARD_KEY = 'server-unreachable';
const PROBE_TIMEOUT_MS = 8000;

export const NOT_ANSWERING = "The studio's server is not answering";
export const REFUSED = "The studio's server refused this tab — open it from the Quorvane window.";
/** A browser tab of the page the server serves: its token comes with the address scripts/run printed. */
export const REFUSED_SERVED = "The studio's server refused this tab — open the address scripts/run printed, with its #token.";

export const refusedTitle = (): string => (hasCore() ? REFUSED : REFUSED_SERVED);

export function reachText(reach: ServerReach): string {
  return reach === 'refused'
    ? 'Nothing of your projects is shown in a tab the server does not know.'
    : 'Nothing of your projects can be shown until it answers. It may still be starting, or it has stopped.';
}

/** How the server met one request: any answer but a refusal counts as answering. */
export function reachOf(error: unknown): ServerReach {
  if (!(error instanceof ApiError)) return 'silent';
  if (error.status === 401 || error.status === 403) return 'refused';
  return error.status === 0 ? 'silent' : 'answers';
}

async function probe(): Promise<ServerReach> {
  try {
    await activeProject({ timeoutMs: PROBE_TIMEOUT_MS });
    return 'answers';
  } catch (error) {
    return reachOf(error);
  }
}

/** Checks the server once the page starts; a silent or refusing server gets a card with a retry. */
export async function checkServer(reload: () => void = () => location.reload()): Promise<ServerReach> {
  const reach = await probe();
  serverReachStore.setState({ reach });
  if (reach === 'answers') {
    closeCard(CARD_KEY);
    return reach;
  }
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
