import { useEffect } from 'react';
import { accountStore } from '../net/account';
import { openSurface, togglePanel } from './actions';

/** The app's keyboard shortcuts. */
export function useShortcuts(): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.altKey) return;
      const key = e.key.toLowerCase();
      let handled = true;
      if (!e.shiftKey && key === 'b') togglePanel('explorer');
      else if (e.shiftKey && key === 'a') togglePanel('agent');
      else if (e.shiftKey && key === 'g') togglePanel('navigation');
      else if (e.shiftKey && key === 'e' && accountStore.getState().user?.is_quorvane_dev === true) openSurface('settings');
      else handled = false;
      if (handled) e.preventDefault();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}
