// The unwrap drawn flat: every layout's triangles in the unit square, one
// colour a shape, over a faint grid.
import { useEffect, useRef } from 'react';
import type { Unwrap } from './unwrapFile';

const HUES = [215, 155, 35, 280, 0, 185, 95, 320];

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
      const size = el.width;
      const style = getComputedStyle(el);
      g.clearRect(0, 0, size, size);
      g.strokeStyle = style.getPropertyValue('--uv-grid').trim() || '#2a2a2a';
      g.lineWidth = 1;
      for (let i = 1; i < 8; i++) {
        const at = Math.round((i * size) / 8) + 0.5;
        g.beginPath();
        g.moveTo(at, 0);
        g.lineTo(at, size);
        g.moveTo(0, at);
        g.lineTo(size, at);
        g.stroke();
      }
      g.lineJoin = 'round';
      g.lineWidth = Math.max(0.5, ratio * 0.6);
      unwrap.layouts.forEach((layout, i) => {
        const hue = HUES[i % HUES.length];
        g.fillStyle = `hsla(${hue}, 70%, 62%, 0.28)`;
        g.strokeStyle = `hsla(${hue}, 75%, 70%, 0.9)`;
        const { uv, index } = layout;
        g.beginPath();
        for (let t = 0; t + 2 < index.length; t += 3) {
          const [a, b, c] = [index[t], index[t + 1], index[t + 2]];
          g.moveTo(uv[2 * a] * size, uv[2 * a + 1] * size);
          g.lineTo(uv[2 * b] * size, uv[2 * b + 1] * size);
          g.lineTo(uv[2 * c] * size, uv[2 * c + 1] * size);
          g.closePath();
        }
        g.fill();
        g.stroke();
      });
    };
    draw();
    const watch = new ResizeObserver(draw);
    watch.observe(el);
    return () => watch.disconnect();
  }, [unwrap]);
  return <canvas ref={canvas} className="uv-layout" role="img" aria-label={label} />;
}
