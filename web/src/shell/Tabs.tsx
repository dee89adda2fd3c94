import { Box, FileCode2, Folder, LayoutGrid, Settings as Cog, X } from 'lucide-react';
import { appStore, useApp, type Channel } from '../state/app';
import { api, encodePath } from '../net/http';

function iconFor(channel: Channel) {
  if (channel.target_type === 'file') return <FileCode2 size={13} aria-hidden="true" />;
  if (channel.target_type === 'directory') return channel.view_mode === 'visual' ? <Box size={13} aria-hidden="true" /> : <Folder size={13} aria-hidden="true" />;
  if (channel.target_type === 'settings') return <Cog size={13} aria-hidden="true" />;
  return <LayoutGrid size={13} aria-hidden="true" />;
}

export function closeChannel(id: string): void {
  appStore.setState((s) => {
    const index = s.channels.findIndex((c) => c.id === id);
    const channels = s.channels.filter((c) => c.id !== id);
    const activeChannel = s.activeChannel === id ? (channels[Math.min(index, channels.length - 1)]?.id ?? null) : s.activeChannel;
    return { channels, activeChannel };
  });
  void api.delete(`/api/channels/${encodePath(id)}`).catch(() => {});
}

export function Tabs() {
  const channels = useApp((s) => s.channels);
  const active = useApp((s) => s.activeChannel);
  if (!channels.length) return null;
  return (
    <div className="tabs" role="tablist" aria-label="Open tabs">
      {channels.map((c) => (
        <div
          key={c.id}
          className={`tab${c.id === active ? ' active' : ''}`}
          onAuxClick={(e) => {
            if (e.button === 1) closeChannel(c.id);
          }}
        >
          <button
            role="tab"
            aria-selected={c.id === active}
            className="tab-button"
            title={c.target_path}
            onClick={() => {
              appStore.setState({ activeChannel: c.id });
              void api.put(`/api/channels/${encodePath(c.id)}/active`).catch(() => {});
            }}
          >
            {iconFor(c)}
            <span>{c.label}</span>
          </button>
          <button className="tab-close" aria-label={`Close ${c.label}`} onClick={() => closeChannel(c.id)}>
            <X size={12} />
          </button>
        </div>
      ))}
    </div>
  );
}
