// The companion: the Studio agent's presence in the whole window, talking in
// the same conversation as the agent panel's Studio agent.
import { ModelPicker } from '../agent/AgentPanel';
import { StudioAgentView } from '../studio-agent/StudioAgentView';
import { useStudio } from '../studio-agent/studio';
import { switchWorkspace } from '../shell/actions';
import '../workspaces.css';

export function Companion() {
  const busy = useStudio((s) => s.busy);
  return (
    <div className="companion" aria-label="Companion">
      <div className={`companion-orb${busy ? ' busy' : ''}`} aria-hidden="true" />
      <StudioAgentView modelPicker={<ModelPicker />} onClose={() => switchWorkspace('code')} />
    </div>
  );
}
