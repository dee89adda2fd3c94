// The 3D editor's asset library: the user's models, animations, textures,
// sounds and materials as the server lists them, kind by kind.
import { useState } from 'react';
import { Box } from 'lucide-react';
import { api } from '../net/http';
import { formatBytes, LoadView, StudioFrame, useLoad } from '../media/load';

export interface AssetFile {
  name: string;
  bytes: number;
  modified: number | string;
  thumb: boolean;
  files: number;
}

export interface AssetListing {
  kind: string;
  files: AssetFile[];
  folders: string[];
}

const KIND_LABELS: Record<string, string> = {
  models: 'Models',
  animations: 'Animations',
  textures: 'Textures',
  sounds: 'Sounds',
  materials: 'Materials',
};

export function ThreeDWorkspace() {
  const [library, reload] = useLoad((signal) => api.get<AssetListing[]>('/api/three-d/assets', { signal }), []);
  const [kind, setKind] = useState('models');
  return (
    <StudioFrame title="3D Editor" note="Your asset library: models, animations, textures, sounds and materials.">
      <LoadView loaded={library} what="the asset library" retry={reload} isEmpty={() => false} empty={null}>
        {(listings) => {
          const shown = listings.find((l) => l.kind === kind) ?? listings[0];
          return (
            <div className="studio-split">
              <nav className="studio-pane studio-side" aria-label="Asset kinds">
                <ul className="studio-list">
                  {listings.map((l) => (
                    <li key={l.kind}>
                      <button type="button" className={`studio-row studio-pick${l.kind === shown?.kind ? ' selected' : ''}`} aria-pressed={l.kind === shown?.kind} onClick={() => setKind(l.kind)}>
                        <span className="studio-name">{KIND_LABELS[l.kind] ?? l.kind}</span>
                        <span className="studio-meta">{l.files.length}</span>
                      </button>
                    </li>
                  ))}
                </ul>
              </nav>
              <section className="studio-pane" aria-label={KIND_LABELS[shown?.kind ?? ''] ?? 'Assets'}>
                {!shown || shown.files.length === 0 ? (
                  <div className="studio-state studio-empty">
                    <Box size={22} strokeWidth={1.3} aria-hidden="true" />
                    <span>No {(KIND_LABELS[shown?.kind ?? ''] ?? 'assets').toLowerCase()} in the library yet.</span>
                  </div>
                ) : (
                  <ul className="studio-list" aria-label="Assets">
                    {shown.files.map((f) => (
                      <li key={f.name} className="studio-row">
                        <span className="studio-name">{f.name}</span>
                        <span className="studio-meta">{formatBytes(f.bytes)}</span>
                      </li>
                    ))}
                  </ul>
                )}
              </section>
            </div>
          );
        }}
      </LoadView>
    </StudioFrame>
  );
}
