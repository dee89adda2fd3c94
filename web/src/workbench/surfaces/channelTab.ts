// The tab a surface shows, kept in its channel's own state so the surface
// reopens where the user left it.
import { useEffect, useState } from 'react';
import { api, encodePath } from '../../platform/http';
import type { Channel } from '../../services/app';

const KEY = 'tab';

export function useChannelTab<T extends string>(channel: Channel, tabs: readonly T[]): [T, (tab: T) => void] {
  const [tab, setTab] = useState<T>(tabs[0]!);
  useEffect(() => {
    let live = true;
    api.get<Record<string, unknown>>(`/api/channels/${encodePath(channel.id)}/state`).then(
      (all) => {
        const saved = all?.[KEY];
        if (live && typeof saved === 'string' && (tabs as readonly string[]).includes(saved)) setTab(saved as T);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [channel.id]);
  const choose = (next: T) => {
    setTab(next);
    void api.put(`/api/channels/${encodePath(channel.id)}/state/${KEY}`, next).catch(() => {});
  };
  return [tab, choose];
}
