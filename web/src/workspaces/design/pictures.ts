// The project's pictures that image layers show: read once as bytes (so the
// export canvas is never tainted by another origin) and kept as decoded images,
// by project and path: another project's file of the same name is another picture.
import { useEffect } from 'react';
import { createStore } from 'zustand/vanilla';
import { useStore } from 'zustand';
import { appStore, useApp, type TreeNode } from '../../services/app';
import { filesInTree } from '../../services/tree';
import { readRawFile } from '../../platform/api/files';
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
  const key = keyOf(appStore.getState().project?.path ?? null, path);
  const known = pictures.getState()[key];
  if (known && known.state !== 'loading') return Promise.resolve(known);
  let p = pending.get(key);
  if (!p) {
    pictures.setState({ [key]: { state: 'loading' } });
    p = (async (): Promise<Picture> => {
      try {
        const bytes = await readRawFile(path);
        const url = URL.createObjectURL(new Blob([bytes]));
        const image = new Image();
        image.src = url;
        await image.decode();
        return { state: 'ready', url, image };
      } catch (e) {
        return { state: 'failed', error: failureText(e) };
      }
    })();
    pending.set(key, p);
    void p.then((done) => {
      pending.delete(key);
      pictures.setState({ [key]: done });
    });
  }
  return p;
}

export function usePicture(path: string | undefined): Picture | null {
  const project = useApp((s) => s.project?.path ?? null);
  const picture = useStore(pictures, (s) => (path ? s[keyOf(project, path)] : undefined));
  useEffect(() => {
    if (path && !picture) void loadPicture(path);
  }, [path, picture, project]);
  return picture ?? null;
}
