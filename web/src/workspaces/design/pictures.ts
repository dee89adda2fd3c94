// The project's pictures that image layers show: read once as bytes (so the
// export canvas is never tainted by another origin) and kept as decoded images.
import { useEffect } from 'react';
import { createStore } from 'zustand/vanilla';
import { useStore } from 'zustand';
import type { TreeNode } from '../../services/app';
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

/** The picture at a project path, read the first time it is asked for. */
export function loadPicture(path: string): Promise<Picture> {
  const known = pictures.getState()[path];
  if (known && known.state !== 'loading') return Promise.resolve(known);
  let p = pending.get(path);
  if (!p) {
    pictures.setState({ [path]: { state: 'loading' } });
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
    pending.set(path, p);
    void p.then((done) => {
      pending.delete(path);
      pictures.setState({ [path]: done });
    });
  }
  return p;
}

export function usePicture(path: string | undefined): Picture | null {
  const picture = useStore(pictures, (s) => (path ? s[path] : undefined));
  useEffect(() => {
    if (path && !picture) void loadPicture(path);
  }, [path, picture]);
  return picture ?? null;
}
