// The controller of one kind of the 3D asset library: the folder shown, the
// row being edited (renamed, moved, deleted, its own files), the text typed
// for it, and every write, each followed by a read of the listing again.
import { useRef, useState } from 'react';
import { deleteAsset, deleteAssetFolder, makeAssetFolder, moveAssetFolder, putAsset, putAssetThumb, renameAsset, type AssetListing } from '../../platform/api/threeD';
import { failureText } from '../../ui/load';

export type Editing = { mode: 'rename' | 'move' | 'delete' | 'files'; name: string } | null;

export const leaf = (name: string) => name.split('/').pop() ?? name;
export const folderOf = (name: string) => (name.includes('/') ? name.slice(0, name.lastIndexOf('/')) : '');

/** The editing key of a folder's row (a new folder is the empty name). */
export const folderKey = (path: string) => `folder:${path}`;

export function useLibraryKind(listing: AssetListing, reload: () => void) {
  const kind = listing.kind;
  const [folder, setFolder] = useState('');
  const [editing, setEditing] = useState<Editing>(null);
  const [text, setText] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const upload = useRef<HTMLInputElement>(null);
  const thumbInput = useRef<HTMLInputElement>(null);
  const thumbFor = useRef<string | null>(null);

  const run = async (work: () => Promise<unknown>) => {
    setBusy(true);
    setError(null);
    try {
      await work();
      setEditing(null);
      reload();
    } catch (e) {
      setError(failureText(e));
    } finally {
      setBusy(false);
    }
  };
  const inFolder = (name: string) => (folder ? `${folder}/${name}` : name);
  /** Begins editing a row with `start` typed in. */
  const edit = (mode: NonNullable<Editing>['mode'], name: string, start = '') => {
    setEditing({ mode, name });
    setText(start);
  };
  const named = text.trim();

  return {
    kind,
    folder,
    setFolder,
    editing,
    isEditing: (mode: NonNullable<Editing>['mode'], name: string) => editing?.mode === mode && editing.name === name,
    edit,
    toggleFiles: (name: string) => setEditing(editing?.mode === 'files' && editing.name === name ? null : { mode: 'files', name }),
    cancel: () => setEditing(null),
    text,
    setText,
    error,
    busy,
    shown: listing.files.filter((f) => folderOf(f.name) === folder),
    folders: listing.folders.filter((p) => folderOf(p) === folder),
    allFolders: listing.folders,
    upload,
    thumbInput,
    addFiles: (files: File[]) =>
      void run(async () => {
        for (const f of files) await putAsset(kind, inFolder(f.name), f);
      }),
    askThumb: (name: string) => {
      thumbFor.current = name;
      thumbInput.current?.click();
    },
    setThumb: (picture: File) => {
      const name = thumbFor.current;
      if (name) void run(() => putAssetThumb(kind, name, new Blob([picture], { type: 'image/png' })));
    },
    makeFolder: () => void run(() => makeAssetFolder(kind, inFolder(named))),
    renameFolder: (path: string) => void run(() => moveAssetFolder(kind, path, inFolder(named))),
    deleteFolder: (path: string) => void run(() => deleteAssetFolder(kind, path)),
    rename: (name: string) => void run(() => renameAsset(kind, name, inFolder(named))),
    move: (name: string) => void run(() => renameAsset(kind, name, text ? `${text}/${leaf(name)}` : leaf(name))),
    remove: (name: string) => void run(() => deleteAsset(kind, name)),
  };
}

export type LibraryKindController = ReturnType<typeof useLibraryKind>;
