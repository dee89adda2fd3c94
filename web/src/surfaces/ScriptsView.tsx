// Scripts: package scripts and saved scripts with their output.
import type { Channel } from '../state/app';

export function ScriptsSurface(_props: { channel: Channel }) {
  return (
    <div className="surface-placeholder">
      <h2>Scripts</h2>
      <p>The project's scripts: start, stop and follow their output.</p>
    </div>
  );
}
