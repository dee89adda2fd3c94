// In the desktop app the root element's data-window follows the window's state.
import { currentWindow } from '../platform/bridge';
import { logOnce } from './failures';
import { setFullscreen } from './app';

export function followWindowState(): void {
  const win = currentWindow();
  if (!win) return;
  const root = document.documentElement;
  let pending = false;
  const read = async () => {
    pending = false;
    try {
      const [full, max] = await Promise.all([win.isFullscreen(), win.isMaximized()]);
      root.dataset.window = full ? 'fullscreen' : max ? 'maximized' : 'windowed';
      setFullscreen(full);
    } catch (error) {
      // the window is closing
      logOnce('window: its state was not read', error);
    }
  };
  void (async () => {
    try {
      const [full, max] = await Promise.all([win.isFullscreen(), win.isMaximized()]);
      if (!full && !max) await win.maximize();
    } catch (error) {
      // keep the window as the shell made it
      logOnce('window: it was not maximised', error);
    }
    await read();
    void win.onResized(() => {
      if (pending) return;
      pending = true;
      requestAnimationFrame(() => void read());
    });
  })();
}
