// Memory: what the studio's long-term memory has slept on, the ingest of the
// project's conversations, and the import of earlier transcripts.
import type { Channel } from '../state/app';
import { useChannelTab } from './channelTab';
import { TranscriptImport } from '../agent/TranscriptImport';
import { SleepTab } from './memory/SleepTab';
import { IngestTab } from './memory/IngestTab';
import '../settings/settings.css';

const TABS = ['Sleep', 'Ingest', 'Import'] as const;

export function MemorySurface({ channel }: { channel: Channel }) {
  const [tab, setTab] = useChannelTab(channel, TABS);
  return (
    <div className="surface-page" aria-label="Memory">
      <h2>Memory</h2>
      <p className="settings-description">The studio's long-term memory of this project: what it has slept on, and what it still owes.</p>
      <div className="panel-tabs settings-tabs" role="tablist" aria-label="Memory tabs">
        {TABS.map((t) => (
          <button key={t} role="tab" aria-selected={tab === t} className={tab === t ? 'active' : ''} onClick={() => setTab(t)}>
            {t}
          </button>
        ))}
      </div>
      {tab === 'Sleep' ? <SleepTab /> : tab === 'Ingest' ? <IngestTab /> : <TranscriptImport />}
    </div>
  );
}
