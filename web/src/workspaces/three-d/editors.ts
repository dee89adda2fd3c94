// The model editors open in this window, by scene tab: what a request that
// works on a model (texturing it from pictures) reaches, once the model is
// shown. The test hook reads the front tab's texture back.
import { createStore } from 'zustand/vanilla';
import type { TextureProbe } from './modelTexture';
import type { PictureSide } from './pictureSides';
import { sceneTabs } from './sceneTabs';

export interface TextureAsk {
  pictures: PictureSide[];
  baseTone: boolean;
}

export interface TextureDone {
  unwrapped: boolean;
}

export interface EditorHandle {
  texture(ask: TextureAsk): Promise<TextureDone>;
  probe(): TextureProbe | null;
}

type Entry = { handle: EditorHandle } | { failed: string };

const editors = createStore<Record<string, Entry>>(() => ({}));

export function editorReady(tab: string, entry: Entry): void {
  editors.setState({ [tab]: entry });
}

export function editorGone(tab: string): void {
  editors.setState((s) => {
    const { [tab]: _gone, ...rest } = s;
    return rest;
  }, true);
}

/** The editor of a tab once its model is open; rejects when the model could not be opened or it takes too long. */
export function whenEditor(tab: string, name: string, timeoutMs: number): Promise<EditorHandle> {
  return new Promise((resolve, reject) => {
    let stop = () => {};
    const timer = setTimeout(() => {
      stop();
      reject(new Error(`${name} did not open in the 3D editor within ${Math.round(timeoutMs / 1000)} s.`));
    }, timeoutMs);
    const look = (state: Record<string, Entry>) => {
      const entry = state[tab];
      if (!entry) return false;
      clearTimeout(timer);
      stop();
      if ('handle' in entry) resolve(entry.handle);
      else reject(new Error(`Could not open ${name}: ${entry.failed}`));
      return true;
    };
    if (!look(editors.getState())) stop = editors.subscribe(look);
  });
}

declare global {
  interface Window {
    __QUORVANE_THREE_D__?: { probe(): TextureProbe | null };
  }
}

window.__QUORVANE_THREE_D__ = {
  probe() {
    const entry = editors.getState()[sceneTabs.getState().front ?? ''];
    return entry && 'handle' in entry ? entry.handle.probe() : null;
  },
};
