// Settings → Models: the providers (chat, pictures, video and speech), the
// command-line agents, and the user's own endpoints.
import { ProviderList } from './models/ProviderList';
import { SpeechProviders } from './models/SpeechProviders';
import { CliAgents } from './models/CliAgents';
import { CustomModels } from './models/CustomModels';
import { useState } from 'react';
import './models/models.css';

export function ModelsSettings({ tab }: { tab: string | null }) {
  // OpenRouter and Venice connections also decide who can hear.
  const [connections, setConnections] = useState(0);
  if (tab === 'Custom Models') return <CustomModels />;
  return (
    <div className="models-settings">
      <ProviderList onChange={() => setConnections((n) => n + 1)} />
      <SpeechProviders serial={connections} />
      <CliAgents />
    </div>
  );
}
