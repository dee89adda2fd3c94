// In the desktop app the root element's data-window follows the window's state.
import { currentWindow } from '../platform/bridge';
import { appStore } from './app';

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
      appStore.setState({ fullscreen: full });
    } catch {
      // the window is closing
    }
  };
  void (async () => {
    try {
      const [full, max] = await Promise.all([win.isFullscreen(), win.isMaximized()]);
      if (!full && !max) await win.maximize();
    } catch {
      // keep the window as the shell made it
    }
    await read();
    void win.onResized(() => {
      if (pending) return;
      pending = true;
      requestAnimationFrame(() => void read());
    });
  })();
}
