// The project's pictures that image layers show: read once as bytes (so the
// export canvas is never tainted by another origin) and kept as decoded images,
// by project and path: another project's file of the same name is another picture.
import { useEffect } from 'react';
import { createStore } from 'zustand/vanilla';
import { useStore } from 'zustand';
import { appStore, useApp, type TreeNode } from '../../services/app';
import { filesInTree } from '../../services/tree';
import { readRawFile } from '../../platform/api/files';
import { ApiError } from '../../platform/http';
import { on } from '../../platform/bus';
import { failureText } from '../../ui/load';

const PICTURE = /\.(png|jpe?g|webp|gif)$/i;

export type Picture = { state: 'loading' } | { state: 'ready'; url: string; image: HTMLImageElement } | { state: 'failed'; error: string };

const pictures = createStore<Record<string, Picture>>(() => ({}));

export function picturesInTree(tree: TreeNode[]): string[] {
  return filesInTree(tree, (n) => PICTURE.test(n.name));
}

const pending = new Map<string, Promise<Picture>>();

/** Where the picture at `path` of the project at `project` is kept. */
const keyOf = (project: string | null, path: string) => `${project ?? ''}\n${path}`;

/** The picture at a path of the open project, read the first time it is asked for there. */
export function loadPicture(path: string): Promise<Picture> {
  follow();
  const project = appStore.getState().project?.path ?? null;
  const key = keyOf(project, path);
  const known = pictures.getState()[key];
  if (known && known.state !== 'loading') return Promise.resolve(known);
  return pending.get(key) ?? read(key, path, project);
}

// Pictures whose read was refused because their project was no longer the open one: forgotten
// once the page takes up another project, so they are read again when asked for there.
const refusedKeys = new Set<string>();

/**
 * Reads the picture at `path` of `project`, naming it: another project's file of the path is not
 * this picture. A read refused because that project is no longer the open one keeps a picture
 * shown until then.
 */
function read(key: string, path: string, project: string | null): Promise<Picture> {
  if (!pictures.getState()[key]) pictures.setState({ [key]: { state: 'loading' } });
  let refused = false;
  const p = (async (): Promise<Picture> => {
    try {
      const bytes = await readRawFile(path, undefined, project ?? undefined);
      const url = URL.createObjectURL(new Blob([bytes]));
      const image = new Image();
      image.src = url;
      await image.decode();
      return { state: 'ready', url, image };
    } catch (e) {
      refused = e instanceof ApiError && e.status === 409;
      return { state: 'failed', error: failureText(e) };
    }
  })();
  pending.set(key, p);
  void p.then((done) => {
    if (pending.get(key) !== p) return;
    pending.delete(key);
    const before = pictures.getState()[key];
    if (refused && before?.state === 'ready') return;
    if (refused) refusedKeys.add(key);
    pictures.setState({ [key]: done });
    if (before?.state === 'ready') URL.revokeObjectURL(before.url);
  });
  return p;
}

// A picture written, replaced or made anew in the project (a save, another program, a checkout)
// is read again, the one shown until then staying in place meanwhile: the canvas and an export
// show the file as it is now, and one not found before shows once it is there.
let following = false;
function follow(): void {
  if (following) return;
  following = true;
  appStore.subscribe((now, was) => {
    if (now.project?.path === was.project?.path || !refusedKeys.size) return;
    const kept = { ...pictures.getState() };
    for (const key of refusedKeys) if (kept[key]?.state === 'failed') delete kept[key];
    refusedKeys.clear();
    pictures.setState(kept, true);
  });
  const changed = (path: unknown) => {
    if (typeof path !== 'string') return;
    const project = appStore.getState().project?.path ?? null;
    const key = keyOf(project, path);
    if (pictures.getState()[key]) void read(key, path, project);
  };
  // the watcher's word on a file of the project, and the store's on a file written through it
  on('server:other', (event) => {
    const { type, payload } = event as { type?: string; payload?: { path?: unknown } };
    if (type === 'FileChanged') changed(payload?.path);
  });
  on('server:store', (event) => {
    const payload = (event as { payload?: { path?: unknown; kind?: unknown } } | null)?.payload;
    if (payload?.kind === 'file') changed(payload.path);
  });
}

export function usePicture(path: string | undefined): Picture | null {
  const project = useApp((s) => s.project?.path ?? null);
  const picture = useStore(pictures, (s) => (path ? s[keyOf(project, path)] : undefined));
  useEffect(() => {
    if (path && !picture) void loadPicture(path);
  }, [path, picture, project]);
  return picture ?? null;
}
