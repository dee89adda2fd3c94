// An open editor of a media project (the picture editor, the 3D editor) tells
// the project every hour which of its tabs the window shows: a tab another
// window closed is kept a day from the last time, so a window left open (over
// a weekend too) still finds it whole when it shows or writes it again.
import { logOnce } from '../base/logOnce';
import * as media from '../platform/api/media';

export const TELL_SHOWN_EVERY_MS = 60 * 60 * 1000;

/** What a window shows of a project now: none while nothing is open (or it is still being read). */
export type Shown = { projectId: string; ids: string[] } | null;

/** Every hour, tells the project of `store` the tabs `shown` answers. */
export function tellShownEveryHour(store: media.MediaStore, shown: () => Shown): void {
  if (typeof window === 'undefined') return;
  window.setInterval(() => {
    const now = shown();
    if (!now || now.ids.length === 0) return;
    media.touchMediaTabs(now.projectId, store, now.ids).catch((e: unknown) => logOnce(`media ${store}: the project could not be told which tabs this window still shows`, e));
  }, TELL_SHOWN_EVERY_MS);
}
