// The Design Editor workspace: the open design document with its file
// actions, or the start screen; the last design opens again after a reload
// when its last opening finished.
import { useEffect, useRef, useState } from 'react';
import { FolderOpen, LoaderCircle, Save, X } from 'lucide-react';
import { StudioFrame } from '../../ui/load';
import { useApp } from '../../services/app';
import { closeDesign, mayLeave, openedElsewhere, reopenRemembered, saveDesign } from './file';
import { designTitle } from './model';
import { DesignEditor } from './DesignEditor';
import { NewDesignForm, OpenList, Start } from './Start';
import { designStore, isDirty, useDesign } from './store';

function OpenMenu() {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const away = (e: PointerEvent) => !box.current?.contains(e.target as Node) && setOpen(false);
    const esc = (e: KeyboardEvent) => e.key === 'Escape' && setOpen(false);
    window.addEventListener('pointerdown', away);
    window.addEventListener('keydown', esc);
    return () => {
      window.removeEventListener('pointerdown', away);
      window.removeEventListener('keydown', esc);
    };
  }, [open]);
  return (
    <div className="design-open" ref={box}>
      <button type="button" className="studio-button" aria-expanded={open} onClick={() => setOpen(!open)}>
        <FolderOpen size={14} aria-hidden="true" /> Open…
      </button>
      {open && (
        <div className="design-open-menu" role="dialog" aria-label="Open a design">
          <OpenList onOpen={() => setOpen(false)} />
          <NewDesignForm onMade={() => setOpen(false)} />
        </div>
      )}
    </div>
  );
}

function SaveButton() {
  const dirty = useDesign((s) => isDirty(s));
  const save = useDesign((s) => s.save);
  return (
    <>
      {save.phase === 'failed' && (
        <span className="studio-inline-error" role="alert">
          Not saved: {save.error}
        </span>
      )}
      <button type="button" className="studio-button" title="Save (Ctrl+S)" disabled={save.phase === 'saving' || (!dirty && save.phase !== 'failed')} onClick={() => void saveDesign()}>
        {save.phase === 'saving' ? <LoaderCircle className="studio-spin" size={14} aria-hidden="true" /> : <Save size={14} aria-hidden="true" />} Save
      </button>
    </>
  );
}

export function DesignWorkspace() {
  const project = useApp((s) => s.project?.path ?? null);
  const opened = useDesign((s) => s.opened);
  const dirty = useDesign((s) => isDirty(s));

  useEffect(() => {
    if (!project) return;
    // a clean design of the project before goes with it; one with changes stays, unsaveable, until closed
    if (openedElsewhere() && !isDirty()) closeDesign();
    if (designStore.getState().opened.state === 'none') void reopenRemembered();
  }, [project]);

  useEffect(() => {
    const leaving = (e: BeforeUnloadEvent) => {
      if (!isDirty()) return;
      e.preventDefault();
      e.returnValue = '';
    };
    window.addEventListener('beforeunload', leaving);
    return () => window.removeEventListener('beforeunload', leaving);
  }, []);

  const isOpen = opened.state === 'open';
  const note = isOpen ? (
    <>
      <span className="design-doc-name">{designTitle(opened.path)}</span>
      {dirty && <span className="design-dirty" role="img" aria-label="Unsaved changes" title="Unsaved changes" />}
      <span className="design-doc-path"> · {opened.path}</span>
    </>
  ) : (
    'Frames and layers of a design document, saved in the project.'
  );
  return (
    <StudioFrame
      title="Design Editor"
      note={note}
      actions={
        project && (
          <>
            <OpenMenu />
            {isOpen && <SaveButton />}
            {isOpen && (
              <button type="button" className="studio-icon-button" aria-label="Close the design" title="Close the design" onClick={() => mayLeave() && closeDesign()}>
                <X size={14} />
              </button>
            )}
          </>
        )
      }
    >
      {isOpen ? <DesignEditor /> : <Start />}
    </StudioFrame>
  );
}
