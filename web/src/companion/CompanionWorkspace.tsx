// The companion: the studio's own agent across the whole window, holding the
// same conversation as the agent panel.
import { AgentPanel } from '../agent/AgentPanel';

export function CompanionWorkspace() {
  return (
    <div className="companion" aria-label="Companion">
      <div className="companion-presence" aria-hidden="true">
        <span className="companion-orb" />
      </div>
      <div className="companion-conversation">
        <AgentPanel />
      </div>
    </div>
  );
}
