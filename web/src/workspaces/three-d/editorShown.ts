// Whether this window shows the 3D editor: the workspace is built (on its
// first visit, then kept while the window lives). The page's tools that work
// in the editor ask this one question before they do anything.
import { createStore } from 'zustand/vanilla';
import { useEffect } from 'react';

const shown = createStore<{ count: number }>(() => ({ count: 0 }));

/** The 3D workspace says it is built for as long as it is mounted. */
export function useEditorShown(): void {
  useEffect(() => {
    shown.setState((s) => ({ count: s.count + 1 }));
    return () => shown.setState((s) => ({ count: s.count - 1 }));
  }, []);
}

export function editorShown(): boolean {
  return shown.getState().count > 0;
}

export const NOT_OPENED = "The 3D editor has not been opened in this window yet: switch_studio with 'three-d' opens it, then try again.";

/** Refuses a request for the editor while it is not built: nothing is opened or textured behind the user's back. */
export function needEditorShown(): void {
  if (!editorShown()) throw new Error(NOT_OPENED);
}
