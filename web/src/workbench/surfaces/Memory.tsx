// Memory: what the studio's long-term memory has slept on, the ingest of the
// project's conversations, and the import of earlier transcripts.
import type { Channel } from '../../services/app';
import { useChannelTab } from './channelTab';
import { SurfaceTabs } from './SurfaceTabs';
import { TranscriptImport } from '../../workspaces/agent/TranscriptImport';
import { SleepTab } from './memory/SleepTab';
import { IngestTab } from './memory/IngestTab';
import '../../ui/settings.css';

const TABS = ['Sleep', 'Ingest', 'Import'] as const;

export function MemorySurface({ channel }: { channel: Channel }) {
  const [tab, setTab] = useChannelTab(channel, TABS);
  return (
    <div className="surface-page" aria-label="Memory">
      <h2>Memory</h2>
      <p className="settings-description">The studio's long-term memory of this project: what it has slept on, and what it still owes.</p>
      <SurfaceTabs label="Memory tabs" tabs={TABS} active={tab} choose={setTab} />
      {tab === 'Sleep' ? <SleepTab /> : tab === 'Ingest' ? <IngestTab /> : <TranscriptImport />}
    </div>
  );
}
