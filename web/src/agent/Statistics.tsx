// Statistics: how the studio is used, from the conversation statistics.
import type { Channel } from '../state/app';

export function StatisticsSurface(_props: { channel: Channel }) {
  return (
    <div className="surface-placeholder">
      <h2>Statistics</h2>
      <p>How the studio is used: conversations, tokens and tools.</p>
    </div>
  );
}
