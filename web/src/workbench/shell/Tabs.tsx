import { useEffect, useRef } from 'react';
import { useStore } from 'zustand';
import { Box, FileCode2, Folder, LayoutGrid, Settings as Cog, X } from 'lucide-react';
import { useApp, type Channel } from '../../services/app';
import { closeChannel, showChannel } from '../../services/project';
import { draftStore, editedFileOf } from '../../workspaces/code/buffers';

const GRAPHS = new Set(['file', 'symbol', 'graph', 'directories']);

function iconFor(channel: Channel) {
  if (channel.view_mode === 'visual' && GRAPHS.has(channel.target_type)) return <Box size={13} aria-hidden="true" />;
  if (channel.target_type === 'file') return <FileCode2 size={13} aria-hidden="true" />;
  if (channel.target_type === 'directory') return channel.view_mode === 'visual' ? <Box size={13} aria-hidden="true" /> : <Folder size={13} aria-hidden="true" />;
  if (channel.target_type === 'settings') return <Cog size={13} aria-hidden="true" />;
  return <LayoutGrid size={13} aria-hidden="true" />;
}

/** Labels of tabs that share a name get the folder they are in, as editors do. */
function labelsOf(channels: Channel[]): Map<string, string> {
  const count = new Map<string, number>();
  for (const c of channels) count.set(c.label, (count.get(c.label) ?? 0) + 1);
  const out = new Map<string, string>();
  for (const c of channels) {
    const folder = c.target_type === 'file' ? c.target_path.split('/').slice(0, -1).join('/') : '';
    out.set(c.id, (count.get(c.label) ?? 0) > 1 && folder ? `${c.label} · ${folder}` : c.label);
  }
  return out;
}

export function Tabs() {
  const channels = useApp((s) => s.channels);
  const active = useApp((s) => s.activeChannel);
  const drafts = useStore(draftStore);
  const strip = useRef<HTMLDivElement>(null);
  useEffect(() => {
    strip.current?.querySelector('.tab.active')?.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  }, [active, channels.length]);
  if (!channels.length) return null;
  const labels = labelsOf(channels);
  return (
    <div className="tabs" role="tablist" aria-label="Open tabs" ref={strip}>
      {channels.map((c) => {
        const edited = editedFileOf(c);
        const unsaved = edited !== null && !!drafts[edited];
        return (
          <div
            key={c.id}
            className={`tab${c.id === active ? ' active' : ''}${unsaved ? ' unsaved' : ''}`}
            onAuxClick={(e) => {
              if (e.button === 1) closeChannel(c.id);
            }}
          >
            <button role="tab" aria-selected={c.id === active} className="tab-button" title={c.target_path} onClick={() => showChannel(c.id)}>
              {iconFor(c)}
              <span>{labels.get(c.id)}</span>
              {unsaved && (
                <span className="tab-unsaved" title="Unsaved changes" aria-label="unsaved">
                  ●
                </span>
              )}
            </button>
            <button className="tab-close" aria-label={`Close ${c.label}`} onClick={() => closeChannel(c.id)}>
              <X size={12} />
            </button>
          </div>
        );
      })}
    </div>
  );
}
