// A list of named Markdown texts (project instructions, slash commands) with
// one editor for the entry in front: its front matter as fields, then its body.
import { useState, type ReactNode } from 'react';
import { Plus } from 'lucide-react';
import { withOthersChanges } from '../../../base/othersChanges';
import { EditDelete, Field, FormRefusal, OutcomeLine, refusalOf, removalOutcome, SaveRow, type Outcome, type Refusal } from '../../../ui/form';

export interface NamedText {
  name: string;
  description: string;
  body: string;
  /** instructions: "auto" | "manual"; commands: the scope */
  kind: string;
}

const FIELDS = ['name', 'description', 'body', 'type', 'scope'] as const;

export interface NamedTextListProps {
  title: string;
  noun: string;
  items: NamedText[];
  empty: ReactNode;
  kindLabel: string;
  kinds: string[];
  /** whether the kind can change after creation */
  kindFixed: boolean;
  bodyHint: string;
  /** save and remove read the list again whether they succeed or fail, so it shows what is stored */
  save: (item: NamedText, isNew: boolean) => Promise<void>;
  /** the entry as it is stored now (another window may have saved it since its editor opened) */
  stored: (item: NamedText) => Promise<NamedText | undefined>;
  remove: (item: NamedText) => Promise<void>;
}

function Editor({ props, initial, isNew, onDone }: { props: NamedTextListProps; initial: NamedText; isNew: boolean; onDone: (text: string) => void }) {
  const [d, setD] = useState(initial);
  const [refusal, setRefusal] = useState<Refusal | null>(null);
  const set = (patch: Partial<NamedText>) => setD((x) => ({ ...x, ...patch }));
  const save = async () => {
    setRefusal(null);
    try {
      // an edit keeps what another window saved meanwhile in the fields not changed here
      await props.save(isNew ? d : withOthersChanges(initial, d, await props.stored(initial)), isNew);
      onDone(`Saved ${d.name} ✓`);
    } catch (e) {
      setRefusal(refusalOf(e, FIELDS));
    }
  };
  return (
    <section className="set-panel" role="form" aria-label={isNew ? `New ${props.noun}` : `Edit ${initial.name}`}>
      <h3>{isNew ? `New ${props.noun}` : `Edit ${initial.name}`}</h3>
      <div className="form-grid">
        <Field label="Name" name="name" refusal={refusal} hint="letters, digits, -, . and _">
          <input type="text" aria-label={`${props.noun} name`} value={d.name} disabled={!isNew} onChange={(e) => set({ name: e.target.value })} />
        </Field>
        <Field label={props.kindLabel} name={props.kindLabel.toLowerCase()} refusal={refusal}>
          <select aria-label={props.kindLabel} value={d.kind} disabled={props.kindFixed && !isNew} onChange={(e) => set({ kind: e.target.value })}>
            {props.kinds.map((k) => (
              <option key={k}>{k}</option>
            ))}
          </select>
        </Field>
        <Field label="Description" name="description" refusal={refusal} wide>
          <input type="text" aria-label={`${props.noun} description`} value={d.description} onChange={(e) => set({ description: e.target.value })} />
        </Field>
        <Field label="Text" name="body" refusal={refusal} wide hint={props.bodyHint}>
          <textarea aria-label={`${props.noun} text`} rows={10} value={d.body} onChange={(e) => set({ body: e.target.value })} />
        </Field>
      </div>
      <FormRefusal refusal={refusal} />
      <SaveRow onSave={() => void save()} onClose={() => onDone('')} closeLabel="Close" />
    </section>
  );
}

export function NamedTextList(props: NamedTextListProps) {
  const [editing, setEditing] = useState<{ item: NamedText; isNew: boolean } | null>(null);
  const [outcome, setOutcome] = useState<Outcome>(null);
  const remove = async (item: NamedText) => setOutcome(await removalOutcome(item.name, props.remove(item)));
  return (
    <>
      <div className="set-head">
        <h3>{props.title}</h3>
        <button type="button" className="text-button" onClick={() => setEditing({ item: { name: '', description: '', body: '', kind: props.kinds[0]! }, isNew: true })}>
          <Plus size={12} /> New {props.noun}
        </button>
      </div>
      {props.items.length === 0 ? (
        <div className="empty-note">{props.empty}</div>
      ) : (
        <div className="set-list" role="list" aria-label={props.title}>
          {props.items.map((item) => (
            <div key={`${item.kind}/${item.name}`} className="set-row" role="listitem" aria-label={item.name}>
              <div className="set-row-text">
                <div className="set-row-title">
                  <code>{item.name}</code>
                  <span className="set-badge">{item.kind}</span>
                </div>
                <div className="set-row-note">{item.description || item.body.slice(0, 140)}</div>
              </div>
              <div className="set-row-controls">
                <EditDelete name={item.name} onEdit={() => setEditing({ item, isNew: false })} onDelete={() => void remove(item)} />
              </div>
            </div>
          ))}
        </div>
      )}
      <OutcomeLine outcome={outcome} />
      {editing && (
        <Editor
          key={`${editing.item.kind}/${editing.item.name}/${editing.isNew}`}
          props={props}
          initial={editing.item}
          isNew={editing.isNew}
          onDone={(text) => {
            setEditing(null);
            setOutcome(text ? { tone: 'ok', text } : null);
          }}
        />
      )}
    </>
  );
}
