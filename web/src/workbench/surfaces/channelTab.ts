// The tab a surface shows, kept in its channel's own state so the surface
// reopens where the user left it.
import { useEffect, useState } from 'react';
import type { Channel } from '../../services/app';
import { readChannelState, writeChannelStateKey } from '../../platform/api/userState';
import { logFailure, tryWrite } from '../../services/failures';

const KEY = 'tab';

export function useChannelTab<T extends string>(channel: Channel, tabs: readonly T[]): [T, (tab: T) => void] {
  const [tab, setTab] = useState<T>(tabs[0]!);
  useEffect(() => {
    let live = true;
    readChannelState(channel.id).then(
      (all) => {
        const saved = all?.[KEY];
        if (live && typeof saved === 'string' && (tabs as readonly string[]).includes(saved)) setTab(saved as T);
      },
      // without it the surface opens on its first tab
      logFailure('a surface tab: its saved tab was not read'),
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the saved tab is read once per channel; a surface's tab list is fixed
  }, [channel.id]);
  const choose = (next: T) => {
    setTab(next);
    void tryWrite(`channel-tab-${channel.id}`, 'The open tab', () => writeChannelStateKey(channel.id, KEY, next));
  };
  return [tab, choose];
}
