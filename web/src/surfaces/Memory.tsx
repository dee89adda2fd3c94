// Memory: memory sleep, memory ingest and the import of earlier transcripts.
import type { Channel } from '../state/app';

export function MemorySurface(_props: { channel: Channel }) {
  return (
    <div className="surface-placeholder">
      <h2>Memory</h2>
      <p>The studio's long-term memory of this project.</p>
    </div>
  );
}
