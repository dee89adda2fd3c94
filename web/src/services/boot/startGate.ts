// The page's one gate, on the browser's frames and timers.
import { BootGate } from './gate';

export const gate = new BootGate(
  {
    frame: (cb) => requestAnimationFrame(() => cb()),
    timeout: (cb, ms) => setTimeout(cb, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  },
  (line) => console.warn(line),
);
