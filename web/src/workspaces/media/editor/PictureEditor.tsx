// The layered picture editor of a media project: its tabs, the picture with the
// tools around it, the layer stack and the undo history.
import { useEffect, useRef, useState } from 'react';
import { ImageIcon, ImageOff, LoaderCircle, Upload, X } from 'lucide-react';
import { openFileBytes, readClipboardImage, saveMediaImage, shrinkImageBytes, writeClipboardImage } from '../../../platform/commands';
import { hasCore } from '../../../platform/bridge';
import { base64ToBytes, blobBase64 } from '../../../base/base64';
import { failureText } from '../../../ui/load';
import { composeTab } from './compose';
import { canvasBlob } from '../../../ui/raster';
import type { Tab } from './doc';
import { editorStore, frontTab, setEditor, useEditor } from './store';
import { closeTab, openPicture, showTab } from './actions';
import { Stage } from './Stage';
import { PICTURE_BOUNDS } from './bounds';
import { Toolbar, editorKey } from './Toolbar';
import { LayersPanel } from './LayersPanel';
import { LayerSettings } from './LayerSettings';
import { HistoryPanel } from './HistoryPanel';
import { FilterDialog } from './FilterDialog';
import { SaveState } from './SaveState';
import { AssetPicker, keepAsAsset } from './AssetPicker';

const EXTENSION: Record<string, string> = { 'image/png': 'png', 'image/jpeg': 'jpg', 'image/webp': 'webp' };

function pictureName(file: File | Blob, fallback: string): string {
  return file instanceof File && file.name ? file.name.replace(/\.[^.]+$/, '') : fallback;
}

export function PictureEditor() {
  const tabs = useEditor((s) => s.tabs);
  const front = useEditor((s) => s.front);
  const entry = tabs.find((t) => t.doc.id === front) ?? null;
  // the editor's own notes, or the last edit the editor refused; under them, what the project lost
  const [own, setNote] = useState<string | null>(null);
  const said = useEditor((s) => s.said);
  const lost = useEditor((s) => s.lost);
  const note = own ?? said ?? lost;
  const tell = (text: string | null) => {
    setNote(text);
    if (editorStore.getState().said) setEditor({ said: null });
  };
  // the note shown goes; one about lost pictures only when it is the one shown
  const dismiss = () => ((own ?? said) ? tell(null) : setEditor({ lost: null }));
  const [filter, setFilter] = useState<string | null>(null);
  const [dropping, setDropping] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const fileInput = useRef<HTMLInputElement>(null);

  const open = async (blob: Blob, name: string) => {
    setNote(null);
    try {
      // a picture brought into an open tab lands as a layer, as a dropped picture does
      await openPicture(blob, name, { as: frontTab() ? 'layer' : 'tab', source: { kind: 'file', name } });
    } catch (e) {
      setNote(failureText(e));
    }
  };

  useEffect(() => {
    const el = root.current;
    if (!el) return;
    const keys = (e: KeyboardEvent) => {
      if (el.closest('[hidden]')) return;
      if (editorKey(e)) e.preventDefault();
    };
    const paste = (e: ClipboardEvent) => {
      if (el.closest('[hidden]')) return;
      const file = [...(e.clipboardData?.files ?? [])].find((f) => f.type.startsWith('image/'));
      if (!file) return;
      e.preventDefault();
      void open(file, 'Pasted picture');
    };
    window.addEventListener('keydown', keys);
    window.addEventListener('paste', paste);
    return () => {
      window.removeEventListener('keydown', keys);
      window.removeEventListener('paste', paste);
    };
  }, []);

  const pasteButton = async () => {
    try {
      if (hasCore()) {
        const picture = await readClipboardImage();
        if (!picture) return setNote('The clipboard holds no picture.');
        const bytes = base64ToBytes(picture.dataBase64);
        return void open(new Blob([bytes], { type: picture.mimeType }), 'Pasted picture');
      }
      const items = await navigator.clipboard.read();
      for (const item of items) {
        const type = item.types.find((t) => t.startsWith('image/'));
        if (type) return void open(await item.getType(type), 'Pasted picture');
      }
      setNote('The clipboard holds no picture.');
    } catch (e) {
      setNote(`Could not read the clipboard: ${failureText(e)}`);
    }
  };

  /** Runs a picture command on the whole front picture; its note, or why it failed. */
  const withPicture = async (what: string, work: (doc: Tab) => Promise<string | null>) => {
    if (!entry) return;
    try {
      const told = await work(entry.doc);
      if (told) setNote(told);
    } catch (e) {
      setNote(`Could not ${what}: ${failureText(e)}`);
    }
  };

  const exportAs = (type: string) =>
    withPicture(type === 'open' ? 'open the picture' : 'export the picture', async (doc) => {
      const name = doc.title || 'Picture';
      if (type === 'open') {
        // a PNG copy handed to the system's own program for pictures
        await openFileBytes(`${name}.png`, await blobBase64(await canvasBlob(composeTab(doc))), 'image/png');
        return null;
      }
      const file = `${name}.${EXTENSION[type]}`;
      const where = await saveMediaImage(file, await blobBase64(await canvasBlob(composeTab(doc), type, 0.92)));
      return where ? `Exported to ${where}` : `Exported ${file}.`;
    });

  const copy = () =>
    withPicture('copy the picture', async (doc) => {
      const blob = await canvasBlob(composeTab(doc));
      await writeClipboardImage(new Uint8Array(await blob.arrayBuffer()), 'image/png');
      return 'The picture is on the clipboard.';
    });

  const keep = () =>
    withPicture('keep the picture in your assets', async (doc) => {
      const png = await canvasBlob(composeTab(doc));
      // kept small: the list holds the picture itself
      const small = await shrinkImageBytes(new Uint8Array(await png.arrayBuffer()), 'image/png');
      const bytes = base64ToBytes(small.dataBase64);
      await keepAsAsset(new Blob([bytes], { type: small.mimeType || 'image/png' }), doc.title || 'Picture');
      return `${doc.title || 'The picture'} is in your assets.`;
    });

  const active = entry?.doc.layers.find((l) => l.id === entry.doc.active_layer_id) ?? null;
  return (
    <div
      className={`picture-editor${dropping ? ' dropping' : ''}`}
      ref={root}
      onDragOver={(e) => {
        if ([...e.dataTransfer.items].some((i) => i.kind === 'file')) {
          e.preventDefault();
          setDropping(true);
        }
      }}
      onDragLeave={() => setDropping(false)}
      onDrop={(e) => {
        e.preventDefault();
        setDropping(false);
        for (const file of [...e.dataTransfer.files].filter((f) => f.type.startsWith('image/'))) void open(file, pictureName(file, 'Dropped picture'));
      }}
    >
      <Toolbar tab={entry && !entry.held ? entry.doc : null} onFilter={setFilter} onExport={(t) => void exportAs(t)} onCopy={() => void copy()} onKeep={() => void keep()} />
      <div className="editor-tabs" role="tablist" aria-label="Open pictures">
        {tabs.map((t) => (
          <div key={t.doc.id} className={`editor-tab${t.doc.id === front ? ' selected' : ''}`}>
            <button type="button" role="tab" aria-selected={t.doc.id === front} onClick={() => showTab(t.doc.id)} title={`${t.doc.title ?? 'Untitled'} · ${t.doc.width} × ${t.doc.height}`}>
              {t.doc.title || 'Untitled'}
              {t.rev !== t.savedRev && (
                <span className="editor-dirty" aria-label="not saved yet">
                  •
                </span>
              )}
            </button>
            <button type="button" className="editor-icon" aria-label={`Close ${t.doc.title || 'Untitled'}`} onClick={() => void closeTab(t.doc.id)}>
              <X size={12} aria-hidden="true" />
            </button>
          </div>
        ))}
        <button type="button" className="editor-tab-add" onClick={() => fileInput.current?.click()}>
          <Upload size={12} aria-hidden="true" /> Open picture
        </button>
        <button type="button" className="editor-tab-add" onClick={() => void pasteButton()}>
          Paste
        </button>
        <input
          ref={fileInput}
          type="file"
          accept="image/png,image/jpeg,image/webp,image/gif,image/bmp"
          hidden
          aria-label="Picture file"
          onChange={(e) => {
            const file = e.target.files?.[0];
            e.target.value = '';
            if (file) void openPicture(file, pictureName(file, 'Picture'), { source: { kind: 'file', name: file.name } }).catch((err) => setNote(failureText(err)));
          }}
        />
        <span className="editor-spacer" />
        <SaveState />
      </div>
      {note && (
        <div className="studio-inline-note editor-note" role="status">
          {note}
          <button type="button" className="editor-icon" aria-label="Dismiss" onClick={dismiss}>
            <X size={12} aria-hidden="true" />
          </button>
        </div>
      )}
      <div className="editor-main">
        {entry ? (
          entry.held ? (
            <div className="studio-state editor-held" role="note">
              <ImageOff size={22} strokeWidth={1.3} aria-hidden="true" />
              <span>{entry.held}</span>
              <span className="studio-meta">{PICTURE_BOUNDS.join(' ')}</span>
            </div>
          ) : entry.loading ? (
            <div className="studio-state" role="status">
              <LoaderCircle className="studio-spin" size={18} aria-hidden="true" />
              <span>Loading the picture…</span>
            </div>
          ) : (
            <Stage key={entry.doc.id} entry={entry} onNote={tell} />
          )
        ) : (
          <div className="studio-state studio-empty editor-empty">
            <ImageIcon size={24} strokeWidth={1.3} aria-hidden="true" />
            <span>No picture is open. Open one, drop or paste it here, or pick one of your assets.</span>
            <button type="button" className="studio-button" onClick={() => fileInput.current?.click()}>
              <Upload size={13} aria-hidden="true" /> Open picture
            </button>
            <AssetPicker onPick={(blob, name) => void open(blob, name)} />
          </div>
        )}
        {entry && !entry.loading && !entry.held && (
          <aside className="editor-side" aria-label="Picture panels">
            <LayersPanel tab={entry.doc} />
            <LayerSettings tab={entry.doc} />
            <HistoryPanel tab={entry.doc} />
          </aside>
        )}
      </div>
      {filter && entry && !entry.held && active?.kind === 'pixels' && <FilterDialog key={`${filter}:${active.id}`} filterId={filter} tab={entry.doc} layer={active} onClose={() => setFilter(null)} />}
    </div>
  );
}
