// Agents tasks: the tasks agents started in a conversation and their agents' steps.
import type { Channel } from '../state/app';

export function AgentTrailSurface(_props: { channel: Channel }) {
  return (
    <div className="surface-placeholder">
      <h2>Agents tasks</h2>
      <p>Every task the agents started, with its trail.</p>
    </div>
  );
}
