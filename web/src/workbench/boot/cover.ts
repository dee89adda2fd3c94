// The start-up cover: follows the gate's progress and fades out when it opens.
import type { BootGate } from '../../services/boot/gate';

const FADE_FALLBACK_MS = 420;

export function connectCover(gate: BootGate): void {
  const cover = document.getElementById('boot-splash');
  if (!cover) return;
  const phase = cover.querySelector<HTMLElement>('[data-boot-phase]');
  gate.onProgress(({ phase: text, progress }) => {
    if (text && phase) phase.textContent = text;
    cover.style.setProperty('--boot-progress', String(progress));
  });
  gate.onOpen(() => liftCover(cover));
}

/** Fades the cover out; `immediate` takes it away at once (a test page has nothing to reveal). */
export function liftCover(cover: HTMLElement | null = document.getElementById('boot-splash'), immediate = false): void {
  if (!cover) return;
  if (immediate) {
    cover.remove();
    return;
  }
  if (cover.dataset.done) return;
  cover.dataset.done = '1';
  cover.style.setProperty('--boot-progress', '1');
  let removed = false;
  const remove = () => {
    if (removed) return;
    removed = true;
    cover.remove();
  };
  cover.addEventListener('transitionend', (e) => e.propertyName === 'opacity' && remove());
  // Some web views send no transition end: the fade's time plus a margin.
  setTimeout(remove, FADE_FALLBACK_MS);
}
