// Back and Forward through the jumps: Alt+Left / Alt+Right and the mouse's
// back and forward buttons. While the code workspace has the focus they are
// the editor's, never the browser's (its Back would leave the page).
import { useEffect } from 'react';
import { appStore } from '../../services/app';
import { retrace } from './openFile';

/** The event happened in the code workspace, outside a terminal (whose keys are the shell's). */
function inCodeWorkspace(target: EventTarget | null): boolean {
  if (appStore.getState().workspace !== 'code') return false;
  if (!(target instanceof Element)) return true;
  if (target.closest('.xterm')) return false;
  return target === document.body || target === document.documentElement || !!target.closest('.code-workspace');
}

const MOUSE_BACK = 3;
const MOUSE_FORWARD = 4;

export function useJumpKeys(): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
      if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return;
      if (!inCodeWorkspace(e.target)) return;
      // ahead of the editor's own Alt+arrow (a move by syntax) and of the browser's history
      e.preventDefault();
      e.stopPropagation();
      retrace(e.key === 'ArrowLeft' ? 'back' : 'forward');
    };
    const onButton = (e: MouseEvent) => {
      if (e.button !== MOUSE_BACK && e.button !== MOUSE_FORWARD) return;
      if (!inCodeWorkspace(e.target)) return;
      e.preventDefault();
      if (e.type === 'mouseup') retrace(e.button === MOUSE_BACK ? 'back' : 'forward');
    };
    window.addEventListener('keydown', onKey, true);
    // the browser goes back on the button's release unless both halves are taken
    window.addEventListener('mousedown', onButton, true);
    window.addEventListener('mouseup', onButton, true);
    window.addEventListener('auxclick', onButton, true);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('mousedown', onButton, true);
      window.removeEventListener('mouseup', onButton, true);
      window.removeEventListener('auxclick', onButton, true);
    };
  }, []);
}
