// Project Manager: the registered projects and the user's agents.
import type { Channel } from '../state/app';

export function ProjectManagerSurface(_props: { channel: Channel }) {
  return (
    <div className="surface-placeholder">
      <h2>Project Manager</h2>
      <p>The project's agents and what each one is working on.</p>
    </div>
  );
}
