import { useEffect, useState } from 'react';
import { Copy, Minus, Square, X } from 'lucide-react';
import { currentWindow, type ResizeDirection } from '../../platform/bridge';
import { MenuBar } from './MenuBar';
import { useApp } from '../../services/app';
import { AccountCorner } from '../../ui/SignIn';
import { logFailure } from '../../services/failures';

/** The window's own title bar in the desktop app: menus, drag regions and the window buttons. */
export function TitleBar() {
  const win = currentWindow();
  const [maximized, setMaximized] = useState(false);
  const project = useApp((s) => s.project);
  useEffect(() => {
    if (!win) return;
    let stop: (() => void) | null = null;
    const read = () => void win.isMaximized().then(setMaximized, logFailure('title bar: the window state was not read'));
    read();
    void win.onResized(read).then((f) => (stop = f));
    return () => stop?.();
  }, [win]);
  if (!win)
    return (
      <div className="titlebar">
        <MenuBar />
        <div className="titlebar-fill" />
        <AccountCorner />
      </div>
    );
  return (
    <div className="titlebar" data-quorvane-drag-region>
      <MenuBar />
      <div className="titlebar-title" data-quorvane-drag-region>
        {project ? project.label || project.path.split('/').pop() : 'Quorvane Studio'}
      </div>
      <AccountCorner />
      <div className="window-buttons">
        <button aria-label="Minimise" onClick={() => void win.minimize()}>
          <Minus size={14} />
        </button>
        <button aria-label={maximized ? 'Restore' : 'Maximise'} onClick={() => void win.toggleMaximize()}>
          {maximized ? <Copy size={12} /> : <Square size={12} />}
        </button>
        <button aria-label="Close" className="close" onClick={() => void win.close()}>
          <X size={14} />
        </button>
      </div>
    </div>
  );
}

const EDGES: ResizeDirection[] = ['North', 'South', 'West', 'East', 'NorthWest', 'NorthEast', 'SouthWest', 'SouthEast'];

/** Invisible handles along the window's edges and corners (desktop app only). */
export function ResizeHandles() {
  const win = currentWindow();
  const full = useApp((s) => s.fullscreen);
  if (!win || full) return null;
  return (
    <>
      {EDGES.map((d) => (
        <div
          key={d}
          className={`resize-handle resize-${d}`}
          onPointerDown={(e) => {
            if (e.button === 0) void win.startResizeDragging(d);
          }}
        />
      ))}
    </>
  );
}
