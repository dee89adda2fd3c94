// Whether the session is saved: saving, saved, or the server's refusal with a retry.
import { Check, LoaderCircle, TriangleAlert } from 'lucide-react';
import { useEditor } from './store';
import { saveSession } from './session';

export function SaveState() {
  const save = useEditor((s) => s.save);
  const pending = useEditor((s) => s.tabs.some((t) => t.rev !== t.savedRev));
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
