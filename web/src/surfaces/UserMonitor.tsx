// User Monitor: what needs the user's attention, most urgent first.
import type { Channel } from '../state/app';

export function UserMonitorSurface(_props: { channel: Channel }) {
  return (
    <div className="surface-placeholder">
      <h2>User Monitor</h2>
      <p>What needs your attention, most urgent first.</p>
    </div>
  );
}
