// Where a file tab was left: its cursor (or selection) and the line at the
// top of its view, kept in the tab's own state on the server, so switching
// back to the tab or reloading the page shows it as it was.
import { EditorSelection, type ChangeDesc, type Extension } from '@codemirror/state';
import { EditorView, ViewPlugin, type ViewUpdate } from '@codemirror/view';
import { readChannelState, writeChannelStateKey } from '../../platform/api/userState';
import { logFailure } from '../../services/failures';
import { ApiError } from '../../platform/http';
import { appStore } from '../../services/app';
import { changesAsSaved } from './editing';

/** Document offsets: the selection's ends and the first line in view. */
export interface ViewPlace {
  anchor: number;
  head: number;
  top: number;
}

const KEY = 'editor';
const WRITE_AFTER_MS = 300;

// What this page load last kept for each tab, by project and tab: tabs of
// two projects share their ids (a file's tab is named after its path). A tab
// shown again reads it before the server has the write; a place the server
// has not taken (its project was left before the write reached it) waits
// here until the tab is shown in that project again.
interface Kept {
  place: ViewPlace;
  sent: boolean;
}
const kept = new Map<string, Kept>();
const keyOf = (project: string | null, channel: string) => `${project ?? ''}\n${channel}`;
const openProject = () => appStore.getState().project?.path ?? null;
let keptFor = openProject();
appStore.subscribe(() => {
  const now = openProject();
  if (now === keptFor) return;
  keptFor = now;
  // another window may move the project's tabs meanwhile: what the server has is read again
  for (const [key, entry] of kept) if (entry.sent) kept.delete(key);
});

function placeOf(value: unknown): ViewPlace | null {
  if (!value || typeof value !== 'object') return null;
  const { anchor, head, top } = value as Partial<Record<keyof ViewPlace, unknown>>;
  const offset = (n: unknown) => (typeof n === 'number' && Number.isInteger(n) && n >= 0 ? n : null);
  const a = offset(anchor);
  const h = offset(head);
  if (a === null || h === null) return null;
  return { anchor: a, head: h, top: offset(top) ?? 0 };
}

/** The tab's kept place; null for none (or a failed read: the file opens at its start). */
export async function savedViewPlace(channel: string | undefined): Promise<ViewPlace | null> {
  if (!channel) return null;
  const mine = kept.get(keyOf(openProject(), channel));
  if (mine) return mine.place;
  try {
    return placeOf((await readChannelState(channel))?.[KEY]);
  } catch (error) {
    logFailure('a file tab: where it was left was not read')(error);
    return null;
  }
}

/** The place on the text `changes` made of the one it was kept on: each end stays with its code. */
export function mapViewPlace(place: ViewPlace, changes: ChangeDesc): ViewPlace {
  const map = (n: number) => changes.mapPos(Math.min(n, changes.length), 1);
  return { anchor: map(place.anchor), head: map(place.head), top: map(place.top) };
}

export function restoreViewPlace(view: EditorView, place: ViewPlace): void {
  const end = view.state.doc.length;
  const clamp = (n: number) => Math.min(n, end);
  view.dispatch({ selection: EditorSelection.single(clamp(place.anchor), clamp(place.head)) });
  // the kept line's top at the top edge (scrolling to a position lines up its text, a little below the line's top)
  const top = view.state.doc.lineAt(clamp(place.top)).from;
  view.requestMeasure({
    read: (v) => v.lineBlockAt(top).top + v.documentTop - v.scrollDOM.getBoundingClientRect().top + v.scrollDOM.scrollTop,
    write: (offset, v) => {
      v.scrollDOM.scrollTop = offset;
    },
  });
}

/** The first line in view: the one under the top edge of the scrolled area (measured while the view is on the page). */
function topLine(view: EditorView): number {
  return view.lineBlockAtHeight(view.scrollDOM.getBoundingClientRect().top - view.documentTop + 1).from;
}

/**
 * Keeps the view's place in the tab's state as the cursor moves and the view
 * scrolls, a moment after the last change; the view's end writes what is
 * still waiting.
 */
export function keepViewPlace(channel: string): Extension {
  return ViewPlugin.define((view) => {
    // the project the tab was opened in: its place is that project's, whatever is open when it is written
    const project = openProject();
    const key = keyOf(project, channel);
    let timer: ReturnType<typeof setTimeout> | null = null;
    const waiting = kept.get(key);
    let top = waiting?.place.top ?? 0;
    let written = waiting?.sent ? JSON.stringify(waiting.place) : null;
    const send = (place: ViewPlace, text: string) => {
      // a project left meanwhile: the server has another one open, the place waits here
      if (!project || openProject() !== project) return;
      written = text;
      writeChannelStateKey(channel, KEY, place, project)
        .then(() => {
          const now = kept.get(key);
          if (now?.place === place) now.sent = true;
        })
        .catch((error: unknown) => {
          written = null;
          // 409: another project was opened before the write reached the server
          if (!(error instanceof ApiError && error.status === 409)) logFailure('a file tab: where it was left was not kept')(error);
        });
    };
    const write = () => {
      timer = null;
      // on the text the tab opens on again, without the indentation Enter left on the cursor's line
      const asSaved = changesAsSaved(view.state);
      const { anchor, head } = view.state.selection.main.map(asSaved);
      const place = { anchor, head, top: asSaved.mapPos(Math.min(top, asSaved.length), -1) };
      const text = JSON.stringify(place);
      if (text === written) return;
      kept.set(key, { place, sent: false });
      send(place, text);
    };
    const later = () => {
      if (timer) clearTimeout(timer);
      timer = setTimeout(write, WRITE_AFTER_MS);
    };
    const onScroll = () => {
      top = topLine(view);
      later();
    };
    view.scrollDOM.addEventListener('scroll', onScroll, { passive: true });
    // a place kept here that its project's server has not taken yet
    if (waiting && !waiting.sent) send(waiting.place, JSON.stringify(waiting.place));
    return {
      update(u: ViewUpdate) {
        if (u.selectionSet || u.docChanged) later();
      },
      destroy() {
        view.scrollDOM.removeEventListener('scroll', onScroll);
        if (timer) {
          clearTimeout(timer);
          write();
        }
      },
    };
  });
}
