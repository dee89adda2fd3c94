// One kind of the 3D asset library, managed: upload, folders, rename, move,
// delete (after asking), thumbnails and a model's or material's own files.
import { useEffect, useRef, useState } from 'react';
import { Box, Folder, FolderPlus, ImageIcon, Pencil, Trash2, Upload } from 'lucide-react';
import { assetThumb, deleteAnimation, listAnimations, listOwnFiles, putAnimation, putOwnFile, type AssetFile, type AssetListing } from '../../platform/api/threeD';
import { logFailure } from '../../services/failures';
import { failureText, formatBytes, useLoad } from '../../ui/load';
import { MODEL_FILE } from './modelSource';
import { DeleteAsk } from './DeleteAsk';
import { folderKey, folderOf, leaf, useLibraryKind, type LibraryKindController } from './useLibraryKind';

const OWN_FILES = new Set(['models', 'materials']);

function Thumb({ kind, file }: { kind: string; file: AssetFile }) {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    if (!file.thumb) return;
    let made: string | null = null;
    let gone = false;
    // without its thumbnail the asset shows the plain box
    void assetThumb(kind, file.name).then(async (r) => {
      const u = URL.createObjectURL(await r.blob());
      if (gone) URL.revokeObjectURL(u);
      else setUrl((made = u));
    }, logFailure('3D library: a thumbnail did not load'));
    return () => {
      gone = true;
      if (made) URL.revokeObjectURL(made);
    };
  }, [kind, file.name, file.thumb, file.modified]);
  return url ? (
    <img className="three-thumb" src={url} alt="" />
  ) : (
    <span className="three-thumb three-thumb-none">
      <Box size={14} aria-hidden="true" />
    </span>
  );
}

function OwnFiles({ kind, file }: { kind: string; file: AssetFile }) {
  const [list, reload] = useLoad((signal) => listOwnFiles(kind, file.name, signal), [kind, file.name]);
  const [error, setError] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const add = async (files: FileList) => {
    setError(null);
    try {
      for (const f of [...files]) await putOwnFile(kind, file.name, f.name, f);
      reload();
    } catch (e) {
      setError(failureText(e));
    }
  };
  return (
    <div className="three-own-files" aria-label={`Files of ${leaf(file.name)}`}>
      {list.state === 'ready' &&
        (list.value.length ? (
          <ul>
            {list.value.map((o) => (
              <li key={o.name}>
                {o.name} <span className="studio-meta">{formatBytes(o.bytes)}</span>
              </li>
            ))}
          </ul>
        ) : (
          <p className="three-side-note">No files of its own yet.</p>
        ))}
      {list.state === 'failed' && <p className="studio-inline-error">{list.error}</p>}
      <button type="button" className="studio-button" onClick={() => input.current?.click()}>
        <Upload size={12} aria-hidden="true" /> Add its files
      </button>
      <input ref={input} type="file" multiple hidden aria-label={`Own files of ${leaf(file.name)}`} onChange={(e) => e.target.files && void add(e.target.files).finally(() => (e.target.value = ''))} />
      {error && (
        <p className="studio-inline-error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}

export function LibraryKind({ listing, label, reload, onOpen }: { listing: AssetListing; label: string; reload: () => void; onOpen: (name: string) => void }) {
  const c = useLibraryKind(listing, reload);
  return (
    <div className="three-library" aria-label={label}>
      <LibraryHead c={c} label={label} />
      {c.isEditing('rename', '') && <NameForm c={c} label="Folder name" action="Create folder" needsText onSubmit={c.makeFolder} />}
      {c.error && (
        <div className="studio-inline-error" role="alert">
          {c.error}
        </div>
      )}
      {c.folders.length === 0 && c.shown.length === 0 ? (
        <div className="studio-state studio-empty">
          <Box size={22} strokeWidth={1.3} aria-hidden="true" />
          <span>
            No {label.toLowerCase()} {c.folder ? 'in this folder' : 'in the library'} yet.
          </span>
        </div>
      ) : (
        <ul className="studio-list" aria-label="Assets">
          {c.folders.map((p) => (
            <FolderRow key={`d:${p}`} c={c} path={p} />
          ))}
          {c.shown.map((f) => (
            <AssetRow key={f.name} c={c} file={f} label={label} onOpen={onOpen} />
          ))}
        </ul>
      )}
    </div>
  );
}

/** Where the list is (the folder path, each piece a way back up), a new folder, and adding assets. */
function LibraryHead({ c, label }: { c: LibraryKindController; label: string }) {
  return (
    <div className="three-library-head">
      <nav className="three-crumbs" aria-label="Folder">
        <button type="button" className="studio-quiet-link" onClick={() => c.setFolder('')}>
          {label}
        </button>
        {c.folder
          .split('/')
          .filter(Boolean)
          .map((part, i, all) => (
            <span key={i}>
              {' '}
              /{' '}
              <button type="button" className="studio-quiet-link" onClick={() => c.setFolder(all.slice(0, i + 1).join('/'))}>
                {part}
              </button>
            </span>
          ))}
      </nav>
      <span className="three-spacer" />
      <button type="button" className="studio-button" onClick={() => c.edit('rename', '')}>
        <FolderPlus size={13} aria-hidden="true" /> New folder
      </button>
      <button type="button" className="studio-button" disabled={c.busy} onClick={() => c.upload.current?.click()}>
        <Upload size={13} aria-hidden="true" /> Add {label.toLowerCase()}
      </button>
      <input
        ref={c.upload}
        type="file"
        multiple
        hidden
        aria-label={`${label} to add`}
        onChange={(e) => {
          const files = [...(e.target.files ?? [])];
          e.target.value = '';
          c.addFiles(files);
        }}
      />
      <input
        ref={c.thumbInput}
        type="file"
        accept="image/png"
        hidden
        aria-label="Thumbnail picture"
        onChange={(e) => {
          const f = e.target.files?.[0];
          e.target.value = '';
          if (f) c.setThumb(f);
        }}
      />
    </div>
  );
}

/** A name typed for a new folder, a folder's or an asset's new name. */
function NameForm({ c, label, action, needsText = false, onSubmit }: { c: LibraryKindController; label: string; action: string; needsText?: boolean; onSubmit: () => void }) {
  return (
    <form
      className="media-project-form"
      onSubmit={(e) => {
        e.preventDefault();
        onSubmit();
      }}
    >
      <input className="studio-input" aria-label={label} autoFocus value={c.text} onChange={(e) => c.setText(e.target.value)} />
      <button type="submit" className="studio-button" disabled={c.busy || (needsText && !c.text.trim())}>
        {action}
      </button>
      <button type="button" className="studio-button" onClick={c.cancel}>
        Cancel
      </button>
    </form>
  );
}

function FolderRow({ c, path }: { c: LibraryKindController; path: string }) {
  return (
    <li className="studio-row-with-action">
      {c.isEditing('rename', folderKey(path)) ? (
        <NameForm c={c} label="Folder name" action="Rename" needsText onSubmit={() => c.renameFolder(path)} />
      ) : (
        <>
          <button type="button" className="studio-row studio-pick" onClick={() => c.setFolder(path)}>
            <span className="studio-name">
              <Folder size={13} aria-hidden="true" className="three-file-icon" /> {leaf(path)}
            </span>
          </button>
          <button type="button" className="studio-icon-button studio-quiet" aria-label={`Rename folder ${leaf(path)}`} onClick={() => c.edit('rename', folderKey(path), leaf(path))}>
            <Pencil size={13} aria-hidden="true" />
          </button>
          <button type="button" className="studio-icon-button" aria-label={`Delete folder ${leaf(path)}`} onClick={() => c.deleteFolder(path)}>
            <Trash2 size={13} aria-hidden="true" />
          </button>
        </>
      )}
    </li>
  );
}

function AssetRow({ c, file: f, label, onOpen }: { c: LibraryKindController; file: AssetFile; label: string; onOpen: (name: string) => void }) {
  return (
    <li className="three-asset">
      {c.isEditing('rename', f.name) ? (
        <NameForm c={c} label="Asset name" action="Rename" onSubmit={() => c.rename(f.name)} />
      ) : c.isEditing('move', f.name) ? (
        <form
          className="media-project-form"
          onSubmit={(e) => {
            e.preventDefault();
            c.move(f.name);
          }}
        >
          <select className="editor-menu" aria-label="Move to folder" value={c.text} onChange={(e) => c.setText(e.target.value)}>
            <option value="">{label} (top)</option>
            {c.allFolders.map((p) => (
              <option key={p} value={p}>
                {p}
              </option>
            ))}
          </select>
          <button type="submit" className="studio-button" disabled={c.busy}>
            Move
          </button>
          <button type="button" className="studio-button" onClick={c.cancel}>
            Cancel
          </button>
        </form>
      ) : c.isEditing('delete', f.name) ? (
        <DeleteAsk label={`Delete ${leaf(f.name)}?`} busy={c.busy} onDelete={() => c.remove(f.name)} onKeep={c.cancel}>
          Delete {leaf(f.name)}
          {f.files ? ` and its ${f.files} files` : ''} from the library?
        </DeleteAsk>
      ) : (
        <AssetActions c={c} file={f} onOpen={onOpen} />
      )}
      {c.isEditing('files', f.name) && <OwnFiles kind={c.kind} file={f} />}
    </li>
  );
}

function AssetActions({ c, file: f, onOpen }: { c: LibraryKindController; file: AssetFile; onOpen: (name: string) => void }) {
  const kind = c.kind;
  return (
    <div className="studio-row-with-action">
      <Thumb kind={kind} file={f} />
      {kind === 'models' && MODEL_FILE.test(f.name) ? (
        <button type="button" className="studio-row studio-pick" onClick={() => onOpen(f.name)} title={`Open ${f.name}`}>
          <span className="studio-name">{leaf(f.name)}</span>
          <span className="studio-meta">{formatBytes(f.bytes)}</span>
        </button>
      ) : (
        <span className="studio-row">
          <span className="studio-name">{leaf(f.name)}</span>
          <span className="studio-meta">{formatBytes(f.bytes)}</span>
        </span>
      )}
      <button type="button" className="studio-icon-button studio-quiet" aria-label={`Rename ${leaf(f.name)}`} onClick={() => c.edit('rename', f.name, leaf(f.name))}>
        <Pencil size={13} aria-hidden="true" />
      </button>
      <button type="button" className="studio-button three-small" aria-label={`Move ${leaf(f.name)}`} onClick={() => c.edit('move', f.name, folderOf(f.name))}>
        Move
      </button>
      <button type="button" className="studio-icon-button studio-quiet" aria-label={`Set the thumbnail of ${leaf(f.name)}`} onClick={() => c.askThumb(f.name)}>
        <ImageIcon size={13} aria-hidden="true" />
      </button>
      {OWN_FILES.has(kind) && (
        <button type="button" className="studio-button three-small" aria-label={`Files of ${leaf(f.name)}`} aria-expanded={c.isEditing('files', f.name)} onClick={() => c.toggleFiles(f.name)}>
          {f.files} files
        </button>
      )}
      <button type="button" className="studio-icon-button" aria-label={`Delete ${leaf(f.name)}`} onClick={() => c.edit('delete', f.name)}>
        <Trash2 size={13} aria-hidden="true" />
      </button>
    </div>
  );
}

export function AnimationShelf() {
  const [list, reload] = useLoad((signal) => listAnimations(signal), []);
  const [error, setError] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const act = (work: Promise<unknown>) =>
    work.then(
      () => {
        setError(null);
        reload();
      },
      (e) => setError(failureText(e)),
    );
  return (
    <section className="three-shelf" aria-label="Animation shelf">
      <div className="studio-pane-head">
        <h3>Animation shelf</h3>
        <button type="button" className="studio-button" onClick={() => input.current?.click()}>
          <Upload size={12} aria-hidden="true" /> Add clip
        </button>
        <input
          ref={input}
          type="file"
          hidden
          aria-label="Animation clip"
          onChange={(e) => {
            const f = e.target.files?.[0];
            e.target.value = '';
            if (f) void act(putAnimation(f.name, f));
          }}
        />
      </div>
      {error && (
        <p className="studio-inline-error" role="alert">
          {error}
        </p>
      )}
      {list.state === 'ready' &&
        (list.value.length === 0 ? (
          <p className="three-side-note">No clips on the shelf.</p>
        ) : (
          <ul className="studio-list">
            {list.value.map((c) => (
              <li key={c.name} className="studio-row-with-action">
                <span className="studio-row">
                  <span className="studio-name">{c.name}</span>
                  <span className="studio-meta">{formatBytes(c.bytes)}</span>
                </span>
                <button type="button" className="studio-icon-button" aria-label={`Remove ${c.name} from the shelf`} onClick={() => void act(deleteAnimation(c.name))}>
                  <Trash2 size={13} aria-hidden="true" />
                </button>
              </li>
            ))}
          </ul>
        ))}
      {list.state === 'failed' && <p className="studio-inline-error">Could not list the shelf: {list.error}</p>}
    </section>
  );
}
