import { useRef } from 'react';
import { appStore, drawnPanelSize, PANEL_LIMITS, setPanelSize, useApp, type AppState, type PanelSizes } from '../services/app';
import { keepUiState } from '../services/uiState';

// what a screen reader (and a test) calls each panel's edge
const EDGE_NAMES: Record<keyof PanelSizes, string> = { explorer: 'Explorer edge', agent: 'Agent panel edge', log: 'Log edge' };

/** Saved sizes, else the preferences' defaults; drawn within the panel's range. */
export function usePanelSize(key: keyof PanelSizes): number {
  return useApp((s) => drawnPanelSize(key, storedPanelSize(s, key)));
}

// the size as kept: dragged (this window's, else the saved one), else the width set in Settings
function storedPanelSize(s: AppState, key: keyof PanelSizes): number {
  const saved = s.uiState['panel-sizes'] as Partial<PanelSizes> | undefined;
  const own = s.panelSizes[key] ?? saved?.[key];
  if (typeof own === 'number') return own;
  const prefs = s.preferences ?? {};
  if (key === 'explorer' && typeof prefs['panels.left-width'] === 'number') return prefs['panels.left-width'] as number;
  if (key === 'agent' && typeof prefs['panels.right-width'] === 'number') return prefs['panels.right-width'] as number;
  return key === 'log' ? 190 : key === 'explorer' ? 240 : 300;
}

/**
 * A drag handle on a panel's edge. `sign` says which way growing goes:
 * +1 when dragging right (or down) grows the panel, -1 when it shrinks it.
 */
export function Splitter({ panel, sign, vertical = false }: { panel: keyof PanelSizes; sign: 1 | -1; vertical?: boolean }) {
  const size = usePanelSize(panel);
  const start = useRef<{ at: number; size: number } | null>(null);
  const { min, max } = PANEL_LIMITS[panel];
  return (
    <div
      className={`splitter ${vertical ? 'splitter-row' : 'splitter-column'}`}
      role="separator"
      aria-label={EDGE_NAMES[panel]}
      aria-orientation={vertical ? 'horizontal' : 'vertical'}
      aria-valuenow={size}
      aria-valuemin={min}
      aria-valuemax={max}
      onPointerDown={(e) => {
        e.currentTarget.setPointerCapture(e.pointerId);
        start.current = { at: vertical ? e.clientY : e.clientX, size };
      }}
      onPointerMove={(e) => {
        if (!start.current) return;
        const moved = (vertical ? e.clientY : e.clientX) - start.current.at;
        const next = Math.round(Math.min(max, Math.max(min, start.current.size + sign * moved)));
        setPanelSize(panel, next);
      }}
      onPointerUp={() => {
        if (!start.current) return;
        start.current = null;
        const s = appStore.getState();
        const saved = { ...((s.uiState['panel-sizes'] as object) ?? {}), ...s.panelSizes };
        keepUiState('panel-sizes', saved);
      }}
    />
  );
}
