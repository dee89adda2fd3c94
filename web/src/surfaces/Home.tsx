// Home: where a session starts.
import type { Channel } from '../state/app';

export function HomeSurface(_props: { channel: Channel }) {
  return (
    <div className="surface-placeholder">
      <h2>Home</h2>
      <p>Where a session starts: recent projects, conversations and tasks.</p>
    </div>
  );
}
