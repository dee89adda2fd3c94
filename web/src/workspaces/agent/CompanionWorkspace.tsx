// The companion: the studio's own agent across the whole window, holding the
// same conversation as the agent panel, and the folder it keeps as its place
// (GET /api/companion/place).
import { FolderHeart, LoaderCircle, RotateCw, TriangleAlert } from 'lucide-react';
import { AgentPanel } from './AgentPanel';
import { useLoad } from '../../ui/load';
import { companionPlace } from '../../platform/api/studioTools';

function CompanionPlace() {
  const [place, retry] = useLoad((signal) => companionPlace(signal), []);
  if (place.state === 'loading')
    return (
      <p className="companion-place" role="status" aria-label="Loading the companion's place">
        <LoaderCircle className="studio-spin" size={13} strokeWidth={1.6} aria-hidden="true" />
        Finding the companion's place…
      </p>
    );
  if (place.state === 'failed')
    return (
      <p className="companion-place companion-place-failed" role="alert">
        <TriangleAlert size={13} strokeWidth={1.6} aria-hidden="true" />
        <span>Could not find the companion's place: {place.error}</span>
        <button type="button" className="studio-icon-button studio-quiet" aria-label="Try again" title="Try again" onClick={retry}>
          <RotateCw size={13} strokeWidth={1.6} aria-hidden="true" />
        </button>
      </p>
    );
  return (
    <p className="companion-place" aria-label="The companion's place">
      <FolderHeart size={13} strokeWidth={1.6} aria-hidden="true" />
      <span>Lives in</span>
      <code title={place.value.path}>{place.value.path}</code>
    </p>
  );
}

export function CompanionWorkspace() {
  return (
    <div className="companion" aria-label="Companion">
      <div className="companion-presence">
        <span className="companion-orb" aria-hidden="true" />
        <CompanionPlace />
      </div>
      <div className="companion-conversation">
        <AgentPanel workspace="companion" />
      </div>
    </div>
  );
}
