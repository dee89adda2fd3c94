// API: the project's own API, its collections, records and request log.
import type { Channel } from '../state/app';

export function ProjectApiSurface(_props: { channel: Channel }) {
  return (
    <div className="surface-placeholder">
      <h2>API</h2>
      <p>The project's own API: collections, records and the requests it answered.</p>
    </div>
  );
}
