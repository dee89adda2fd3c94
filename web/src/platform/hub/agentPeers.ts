// One hub peer per open plugin agent. Peers follow the set of open agents,
// are released when the page is hidden and join again when it comes back
// from the back-forward cache.
import { serverWsBase } from '../bases';
import { withTicket } from '../tickets';
import { HubPeer, peerAddress, type HubSocket } from './hub';
import { agentOffers, type HubAgent } from './agentPeer';

export interface OpenAgent {
  pluginId: string;
  title: string;
  name: string;
  agent: HubAgent;
}

const HUB_PATH = '/api/bifrost/ws';
const peers = new Map<string, HubPeer>();
let hidden = false;
let current: OpenAgent[] = [];

function join(a: OpenAgent): HubPeer {
  const url = `${serverWsBase}${HUB_PATH}`;
  const peer = new HubPeer({
    url,
    address: peerAddress(a.pluginId),
    about: `${a.title}, ${a.name}'s agent`,
    offers: agentOffers(a.agent),
    open: async () => new WebSocket(await withTicket(url)) as unknown as HubSocket,
  });
  peer.start();
  return peer;
}

/** Brings the peers in line with the open agents. */
export function syncAgentPeers(open: OpenAgent[]): void {
  current = open;
  if (hidden) return;
  const wanted = new Map(open.map((a) => [a.pluginId, a]));
  for (const [id, peer] of peers) {
    if (!wanted.has(id)) {
      peer.release();
      peers.delete(id);
    }
  }
  for (const [id, a] of wanted) if (!peers.has(id)) peers.set(id, join(a));
}

let listening = false;

/** Releases the peers on pagehide and joins again on a persisted pageshow. */
export function followPageVisibility(): void {
  if (listening || typeof window === 'undefined') return;
  listening = true;
  window.addEventListener('pagehide', () => {
    hidden = true;
    for (const peer of peers.values()) peer.release();
    peers.clear();
  });
  window.addEventListener('pageshow', (e) => {
    if (!(e as PageTransitionEvent).persisted) return;
    hidden = false;
    syncAgentPeers(current);
  });
}
