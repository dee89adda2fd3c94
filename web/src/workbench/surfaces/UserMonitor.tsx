// User Monitor: what the agents on the channel network want the user to see,
// most urgent first; items above priority 70 are the menu's "new" count.
import { useEffect } from 'react';
import { RefreshCw } from 'lucide-react';
import type { Channel } from '../../services/app';
import { SignInButton } from '../../ui/SignIn';
import { LoadView, useLoad } from '../../ui/load';
import { byUrgency, lastSeenId, markSeen, payloadText, readFeed, readInboxSummary, URGENT_ABOVE, useSignedIn, type FeedItem } from './monitor/monitorFeed';
import '../../ui/settings.css';

function Summary() {
  const [loaded] = useLoad(readInboxSummary, []);
  if (loaded.state !== 'ready') return null;
  const parts = Object.entries(loaded.value).filter(([, v]) => typeof v === 'number' || typeof v === 'string');
  if (!parts.length) return null;
  return (
    <p className="set-row-note" aria-label="Inbox summary" style={{ marginBottom: 10 }}>
      {parts.map(([k, v]) => `${k.replace(/_/g, ' ')}: ${v}`).join(' · ')}
    </p>
  );
}

function FeedList({ items }: { items: FeedItem[] }) {
  const seen = lastSeenId();
  useEffect(() => {
    const newest = items.reduce((m, i) => Math.max(m, i.id), 0);
    if (newest) markSeen(newest);
  }, [items]);
  return (
    <div className="set-list" role="list" aria-label="Feed">
      {byUrgency(items).map((item) => {
        const urgent = (item.priority ?? 0) > URGENT_ABOVE;
        return (
          <div key={item.id} className="set-row" role="listitem" aria-label={`Message ${item.id}`}>
            <span className={`set-badge${urgent ? ' error' : ''}`} title="priority">
              {item.priority ?? '–'}
            </span>
            <div className="set-row-text">
              <div className="set-row-title">
                <strong>{item.sender_name || (item.sender_kind === 'user' ? 'you' : item.sender_id || item.sender_kind || 'an agent')}</strong>
                {item.created_at && <span className="muted">{new Date(item.created_at).toLocaleString()}</span>}
                {item.id > seen && urgent && <span className="set-badge ok">new</span>}
              </div>
              <div className="set-row-note">{payloadText(item.payload)}</div>
            </div>
          </div>
        );
      })}
    </div>
  );
}

export function UserMonitorSurface(_props: { channel: Channel }) {
  const known = useSignedIn();
  const signedIn = known === true;
  const [loaded, reload] = useLoad(() => (signedIn ? readFeed() : Promise.resolve([] as FeedItem[])), [signedIn]);
  return (
    <div className="surface-page" aria-label="User Monitor">
      <div className="set-head" style={{ maxWidth: 'none' }}>
        <h2 style={{ margin: 0, fontSize: 'calc(18px * var(--ui-text-scale, 1))', fontWeight: 500 }}>User Monitor</h2>
        {signedIn && (
          <button type="button" className="text-button" onClick={reload}>
            <RefreshCw size={12} /> Refresh
          </button>
        )}
      </div>
      <p className="settings-description">
        What needs your attention on your agents' channels, most urgent first. Priorities run from 1 to 100; above {URGENT_ABOVE} counts as new in the Workspace menu.
      </p>
      {known === null ? (
        <div className="empty-note">Checking your account…</div>
      ) : !signedIn ? (
        <div className="form-actions">
          <span className="set-row-note">The channel network lives with your account.</span>
          <SignInButton />
        </div>
      ) : (
        <>
          <Summary />
          <LoadView loaded={loaded} what="the feed" retry={reload} isEmpty={(i) => i.length === 0} empty="Nothing on your channels yet.">
            {(items) => <FeedList items={items} />}
          </LoadView>
        </>
      )}
    </div>
  );
}
