// The unwrap drawn flat in the panel (the drawing itself: layoutDrawing.ts),
// redrawn when the panel changes size.
import { useEffect, useRef } from 'react';
import type { Unwrap } from './unwrapFile';
import { drawUvLayout } from './layoutDrawing';

export function UvLayout({ unwrap, label }: { unwrap: Unwrap; label: string }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const el = canvas.current;
    if (!el) return;
    const draw = () => {
      const css = el.clientWidth;
      if (!css) return;
      const ratio = Math.min(2, window.devicePixelRatio || 1);
      el.width = el.height = Math.round(css * ratio);
      const g = el.getContext('2d');
      if (!g) return;
      drawUvLayout(g, unwrap, el.width, ratio, layoutGrid(el));
    };
    draw();
    const watch = new ResizeObserver(draw);
    watch.observe(el);
    return () => watch.disconnect();
  }, [unwrap]);
  return <canvas ref={canvas} className="uv-layout" role="img" aria-label={label} />;
}

/** The grid's colour where `el` is shown (the theme's border). */
export function layoutGrid(el: Element): string {
  return getComputedStyle(el).getPropertyValue('--uv-grid').trim() || '#2a2a2a';
}
