// Whether the session is saved: saving, saved, or the server's refusal with a retry.
import { Check, LoaderCircle, TriangleAlert } from 'lucide-react';
import { useEditor } from './store';
import { loadTheirs, saveSession } from './session';

export function SaveState() {
  const save = useEditor((s) => s.save);
  const pending = useEditor((s) => s.tabs.some((t) => t.rev !== t.savedRev));
  const conflicted = useEditor((s) => s.tabs.find((t) => t.conflict) ?? null);
  if (conflicted) {
    const title = conflicted.doc.title || 'Untitled';
    return (
      <span className="editor-save failed" role="alert">
        <TriangleAlert size={12} aria-hidden="true" /> Another window changed {title} where you did: your changes to it are not saved.
        <button type="button" className="studio-button" onClick={() => loadTheirs(conflicted.doc.id)}>
          Load the other window's version
        </button>
        (yours stays as a copy)
      </span>
    );
  }
  if (save.phase === 'failed')
    return (
      <span className="editor-save failed" role="alert">
        <TriangleAlert size={12} aria-hidden="true" /> Not saved: {save.error}
        <button type="button" className="studio-button" onClick={() => void saveSession()}>
          Try again
        </button>
      </span>
    );
  if (save.phase === 'saving' || pending)
    return (
      <span className="editor-save" role="status">
        <LoaderCircle className="studio-spin" size={12} aria-hidden="true" /> Saving…
      </span>
    );
  if (save.phase === 'saved')
    return (
      <span className="editor-save" role="status">
        <Check size={12} aria-hidden="true" /> Saved
      </span>
    );
  return null;
}
