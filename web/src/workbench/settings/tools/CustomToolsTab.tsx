// Settings → Tools → Custom Tools: the user's and the project's own tools.
import { useState } from 'react';
import { useKeptState } from '../../../ui/keptForm';
import { Plus } from 'lucide-react';
import { LoadView, useLoad } from '../../../ui/load';
import { EditDelete, OutcomeLine, removalOutcome, type Outcome } from '../../../ui/form';
import { draftOf, emptyDraft, type CustomToolDraft } from './customTool';
import { CustomToolEditor } from './CustomToolEditor';
import { deleteCustomTool, listCustomTools } from '../../../platform/api/customTools';
import { appStore } from '../../../services/app';

const KEEP = 'settings.custom-tools';

export function CustomToolsTab() {
  // the project's own tools are those of the project shown, also once another window opened the next
  const [loaded, reload] = useLoad(() => listCustomTools(appStore.getState().project?.path).then((a) => (Array.isArray(a?.tools) ? a.tools : [])), [], { keep: true, inFront: true });
  // the form open (and what is typed into it) stays while another page is in front
  const [editing, setEditing] = useKeptState<{ draft: CustomToolDraft; saved: boolean; serial: number } | null>(KEEP, null);
  const [outcome, setOutcome] = useState<Outcome>(null);
  const remove = async (tool: CustomToolDraft) => {
    const outcome = await removalOutcome(tool.name, deleteCustomTool(tool.scope, tool.name, appStore.getState().project?.path));
    setOutcome(outcome);
    if (outcome?.tone === 'ok' && editing?.draft.name === tool.name) setEditing(null);
    // also after a refusal: a tool another window deleted then leaves the list
    reload();
  };
  return (
    <>
      <div className="set-head">
        <h3>Your tools</h3>
        <button type="button" className="text-button" onClick={() => setEditing({ draft: emptyDraft(), saved: false, serial: Date.now() })}>
          <Plus size={12} /> New tool
        </button>
      </div>
      <LoadView loaded={loaded} what="the custom tools" retry={reload} isEmpty={(t) => t.length === 0} empty="No custom tools yet. A tool calls an HTTP endpoint or describes a script the agent runs.">
        {(tools) => (
          <div className="set-list" role="list" aria-label="Custom tools">
            {tools.map((t) => {
              const d = draftOf(t);
              return (
                <div key={`${d.scope}/${d.name}`} className="set-row" role="listitem" aria-label={d.name}>
                  <div className="set-row-text">
                    <div className="set-row-title">
                      <code>{d.name}</code>
                      <span className="set-badge">{d.scope}</span>
                      <span className="set-badge">{d.kind === 'http' ? `${d.method} http` : 'script'}</span>
                    </div>
                    <div className="set-row-note">{d.description}</div>
                  </div>
                  <div className="set-row-controls">
                    <EditDelete name={d.name} onEdit={() => setEditing({ draft: d, saved: true, serial: Date.now() })} onDelete={() => void remove(d)} />
                  </div>
                </div>
              );
            })}
          </div>
        )}
      </LoadView>
      <OutcomeLine outcome={outcome} />
      {editing && (
        <CustomToolEditor
          key={editing.serial}
          keep={`${KEEP}/form`}
          initial={editing.draft}
          saved={editing.saved}
          onSaved={(draft) => {
            setEditing((e) => (e ? { ...e, draft, saved: true } : e));
            reload();
          }}
          onCancel={() => setEditing(null)}
        />
      )}
    </>
  );
}
