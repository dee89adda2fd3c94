// A long list draws only a window of its lines: those in view and some
// beyond each edge, with spacers standing for the rest. The window is what
// the list's component keeps in state, not the scroll offset, and it moves
// only once the view comes near one of its edges: a scroll then draws the
// list again every so many lines instead of at every frame.
import { useCallback, useLayoutEffect, useRef, useState } from 'react';

/** The lines drawn, [first, end), and the height of one. */
export interface LineWindow {
  first: number;
  end: number;
  lineHeight: number;
}

/** Where the view is: its top below the list's first line, and its height, in pixels. */
export interface ListView {
  top: number;
  height: number;
  lineHeight: number;
}

/**
 * The window for `view` over `count` lines, `overscan` lines beyond each
 * edge of the view. The window drawn before stays while the view is inside
 * it with half the overscan to spare on each side (or up to an end of the
 * list), and while it is not much larger than a fresh one would be.
 */
export function nextLineWindow(was: LineWindow, view: ListView, count: number, overscan: number): LineWindow {
  const { lineHeight } = view;
  const inFirst = Math.max(0, Math.min(count, Math.floor(view.top / lineHeight)));
  const inEnd = Math.max(inFirst, Math.min(count, Math.ceil((view.top + view.height) / lineHeight)));
  const spare = Math.ceil(overscan / 2);
  const covers = was.first <= Math.max(0, inFirst - spare) && was.end >= Math.min(count, inEnd + spare);
  const fits = was.end <= count && was.end - was.first <= inEnd - inFirst + 3 * overscan;
  if (was.lineHeight === lineHeight && covers && fits) return was;
  return { first: Math.max(0, inFirst - overscan), end: Math.min(count, inEnd + overscan), lineHeight };
}

/**
 * The window of `count` lines drawn inside `scroller`, measured by `view`
 * (null while there is nothing to measure) a frame after each scroll or
 * resize, and at once when the count changes.
 */
export function useLineWindow(scroller: HTMLElement | null, count: number, overscan: number, view: () => ListView | null, lineHeight: number): LineWindow {
  // until the first measure, the lines at the top
  const [shown, setShown] = useState<LineWindow>(() => nextLineWindow({ first: 0, end: 0, lineHeight }, { top: 0, height: 0, lineHeight }, count, overscan));
  const lines = useRef(count);
  lines.current = count;
  const measure = useCallback(() => {
    const now = view();
    if (now) setShown((was) => nextLineWindow(was, now, lines.current, overscan));
  }, [view, overscan]);
  useLayoutEffect(() => {
    if (!scroller) return;
    let frame = 0;
    const later = () => {
      if (!frame) frame = requestAnimationFrame(() => ((frame = 0), measure()));
    };
    const resized = new ResizeObserver(later);
    resized.observe(scroller);
    scroller.addEventListener('scroll', later, { passive: true });
    return () => {
      cancelAnimationFrame(frame);
      resized.disconnect();
      scroller.removeEventListener('scroll', later);
    };
  }, [scroller, measure]);
  // another count of lines moves what is in view
  useLayoutEffect(measure, [measure, count]);
  return shown;
}
