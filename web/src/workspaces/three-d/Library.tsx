// One kind of the 3D asset library, managed: upload, folders, rename, move,
// delete (after asking), thumbnails and a model's or material's own files.
import { useEffect, useRef, useState } from 'react';
import { Box, Folder, FolderPlus, ImageIcon, Pencil, Trash2, Upload } from 'lucide-react';
import {
  assetThumb,
  deleteAnimation,
  deleteAsset,
  deleteAssetFolder,
  listAnimations,
  listOwnFiles,
  makeAssetFolder,
  moveAssetFolder,
  putAnimation,
  putAsset,
  putAssetThumb,
  putOwnFile,
  renameAsset,
  type AssetFile,
  type AssetListing,
} from '../../platform/api/threeD';
import { logFailure } from '../../services/failures';
import { failureText, formatBytes, useLoad } from '../../ui/load';
import { MODEL_FILE } from './modelSource';

const OWN_FILES = new Set(['models', 'materials']);
const leaf = (name: string) => name.split('/').pop() ?? name;
const folderOf = (name: string) => (name.includes('/') ? name.slice(0, name.lastIndexOf('/')) : '');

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

type Editing = { mode: 'rename' | 'move' | 'delete' | 'files'; name: string } | null;

export function LibraryKind({ listing, label, reload, onOpen }: { listing: AssetListing; label: string; reload: () => void; onOpen: (name: string) => void }) {
  const kind = listing.kind;
  const [folder, setFolder] = useState('');
  const [editing, setEditing] = useState<Editing>(null);
  const [text, setText] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const upload = useRef<HTMLInputElement>(null);
  const thumbInput = useRef<HTMLInputElement>(null);
  const thumbFor = useRef<string | null>(null);
  const shown = listing.files.filter((f) => folderOf(f.name) === folder);
  const folders = listing.folders.filter((p) => folderOf(p) === folder);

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

  return (
    <div className="three-library" aria-label={label}>
      <div className="three-library-head">
        <nav className="three-crumbs" aria-label="Folder">
          <button type="button" className="studio-quiet-link" onClick={() => setFolder('')}>
            {label}
          </button>
          {folder
            .split('/')
            .filter(Boolean)
            .map((part, i, all) => (
              <span key={i}>
                {' '}
                /{' '}
                <button type="button" className="studio-quiet-link" onClick={() => setFolder(all.slice(0, i + 1).join('/'))}>
                  {part}
                </button>
              </span>
            ))}
        </nav>
        <span className="three-spacer" />
        <button
          type="button"
          className="studio-button"
          onClick={() => {
            setEditing({ mode: 'rename', name: '' });
            setText('');
          }}
        >
          <FolderPlus size={13} aria-hidden="true" /> New folder
        </button>
        <button type="button" className="studio-button" disabled={busy} onClick={() => upload.current?.click()}>
          <Upload size={13} aria-hidden="true" /> Add {label.toLowerCase()}
        </button>
        <input
          ref={upload}
          type="file"
          multiple
          hidden
          aria-label={`${label} to add`}
          onChange={(e) => {
            const files = [...(e.target.files ?? [])];
            e.target.value = '';
            void run(async () => {
              for (const f of files) await putAsset(kind, inFolder(f.name), f);
            });
          }}
        />
        <input
          ref={thumbInput}
          type="file"
          accept="image/png"
          hidden
          aria-label="Thumbnail picture"
          onChange={(e) => {
            const f = e.target.files?.[0];
            e.target.value = '';
            const name = thumbFor.current;
            if (f && name) void run(() => putAssetThumb(kind, name, new Blob([f], { type: 'image/png' })));
          }}
        />
      </div>
      {editing?.mode === 'rename' && editing.name === '' && (
        <form
          className="media-project-form"
          onSubmit={(e) => {
            e.preventDefault();
            void run(() => makeAssetFolder(kind, inFolder(text.trim())));
          }}
        >
          <input className="studio-input" aria-label="Folder name" autoFocus value={text} onChange={(e) => setText(e.target.value)} />
          <button type="submit" className="studio-button" disabled={busy || !text.trim()}>
            Create folder
          </button>
          <button type="button" className="studio-button" onClick={() => setEditing(null)}>
            Cancel
          </button>
        </form>
      )}
      {error && (
        <div className="studio-inline-error" role="alert">
          {error}
        </div>
      )}
      {folders.length === 0 && shown.length === 0 ? (
        <div className="studio-state studio-empty">
          <Box size={22} strokeWidth={1.3} aria-hidden="true" />
          <span>
            No {label.toLowerCase()} {folder ? 'in this folder' : 'in the library'} yet.
          </span>
        </div>
      ) : (
        <ul className="studio-list" aria-label="Assets">
          {folders.map((p) => (
            <li key={`d:${p}`} className="studio-row-with-action">
              {editing?.mode === 'rename' && editing.name === `folder:${p}` ? (
                <form
                  className="media-project-form"
                  onSubmit={(e) => {
                    e.preventDefault();
                    void run(() => moveAssetFolder(kind, p, inFolder(text.trim())));
                  }}
                >
                  <input className="studio-input" aria-label="Folder name" autoFocus value={text} onChange={(e) => setText(e.target.value)} />
                  <button type="submit" className="studio-button" disabled={busy || !text.trim()}>
                    Rename
                  </button>
                  <button type="button" className="studio-button" onClick={() => setEditing(null)}>
                    Cancel
                  </button>
                </form>
              ) : (
                <>
                  <button type="button" className="studio-row studio-pick" onClick={() => setFolder(p)}>
                    <span className="studio-name">
                      <Folder size={13} aria-hidden="true" className="three-file-icon" /> {leaf(p)}
                    </span>
                  </button>
                  <button
                    type="button"
                    className="studio-icon-button studio-quiet"
                    aria-label={`Rename folder ${leaf(p)}`}
                    onClick={() => {
                      setEditing({ mode: 'rename', name: `folder:${p}` });
                      setText(leaf(p));
                    }}
                  >
                    <Pencil size={13} aria-hidden="true" />
                  </button>
                  <button type="button" className="studio-icon-button" aria-label={`Delete folder ${leaf(p)}`} onClick={() => void run(() => deleteAssetFolder(kind, p))}>
                    <Trash2 size={13} aria-hidden="true" />
                  </button>
                </>
              )}
            </li>
          ))}
          {shown.map((f) => (
            <li key={f.name} className="three-asset">
              {editing?.name === f.name && editing.mode === 'rename' ? (
                <form
                  className="media-project-form"
                  onSubmit={(e) => {
                    e.preventDefault();
                    void run(() => renameAsset(kind, f.name, inFolder(text.trim())));
                  }}
                >
                  <input className="studio-input" aria-label="Asset name" autoFocus value={text} onChange={(e) => setText(e.target.value)} />
                  <button type="submit" className="studio-button" disabled={busy}>
                    Rename
                  </button>
                  <button type="button" className="studio-button" onClick={() => setEditing(null)}>
                    Cancel
                  </button>
                </form>
              ) : editing?.name === f.name && editing.mode === 'move' ? (
                <form
                  className="media-project-form"
                  onSubmit={(e) => {
                    e.preventDefault();
                    void run(() => renameAsset(kind, f.name, text ? `${text}/${leaf(f.name)}` : leaf(f.name)));
                  }}
                >
                  <select className="editor-menu" aria-label="Move to folder" value={text} onChange={(e) => setText(e.target.value)}>
                    <option value="">{label} (top)</option>
                    {listing.folders.map((p) => (
                      <option key={p} value={p}>
                        {p}
                      </option>
                    ))}
                  </select>
                  <button type="submit" className="studio-button" disabled={busy}>
                    Move
                  </button>
                  <button type="button" className="studio-button" onClick={() => setEditing(null)}>
                    Cancel
                  </button>
                </form>
              ) : editing?.name === f.name && editing.mode === 'delete' ? (
                <div className="media-project-ask" role="alertdialog" aria-label={`Delete ${leaf(f.name)}?`}>
                  <span>
                    Delete {leaf(f.name)}
                    {f.files ? ` and its ${f.files} files` : ''} from the library?
                  </span>
                  <div className="media-project-form">
                    <button type="button" className="studio-button media-danger" disabled={busy} onClick={() => void run(() => deleteAsset(kind, f.name))}>
                      Delete
                    </button>
                    <button type="button" className="studio-button" onClick={() => setEditing(null)}>
                      Keep it
                    </button>
                  </div>
                </div>
              ) : (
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
                  <button
                    type="button"
                    className="studio-icon-button studio-quiet"
                    aria-label={`Rename ${leaf(f.name)}`}
                    onClick={() => {
                      setEditing({ mode: 'rename', name: f.name });
                      setText(leaf(f.name));
                    }}
                  >
                    <Pencil size={13} aria-hidden="true" />
                  </button>
                  <button
                    type="button"
                    className="studio-button three-small"
                    aria-label={`Move ${leaf(f.name)}`}
                    onClick={() => {
                      setEditing({ mode: 'move', name: f.name });
                      setText(folderOf(f.name));
                    }}
                  >
                    Move
                  </button>
                  <button
                    type="button"
                    className="studio-icon-button studio-quiet"
                    aria-label={`Set the thumbnail of ${leaf(f.name)}`}
                    onClick={() => {
                      thumbFor.current = f.name;
                      thumbInput.current?.click();
                    }}
                  >
                    <ImageIcon size={13} aria-hidden="true" />
                  </button>
                  {OWN_FILES.has(kind) && (
                    <button
                      type="button"
                      className="studio-button three-small"
                      aria-label={`Files of ${leaf(f.name)}`}
                      aria-expanded={editing?.mode === 'files' && editing.name === f.name}
                      onClick={() => setEditing(editing?.mode === 'files' && editing.name === f.name ? null : { mode: 'files', name: f.name })}
                    >
                      {f.files} files
                    </button>
                  )}
                  <button type="button" className="studio-icon-button" aria-label={`Delete ${leaf(f.name)}`} onClick={() => setEditing({ mode: 'delete', name: f.name })}>
                    <Trash2 size={13} aria-hidden="true" />
                  </button>
                </div>
              )}
              {editing?.mode === 'files' && editing.name === f.name && <OwnFiles kind={kind} file={f} />}
            </li>
          ))}
        </ul>
      )}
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
