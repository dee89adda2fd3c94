// The form of one MCP server entry.
import { useKeptState } from '../../../ui/keptForm';
import { Field, FormRefusal, SaveRow, type Refusal } from '../../../ui/form';
import type { McpDraft } from './mcpEntry';

export function McpServerEditor({
  keep,
  initial,
  isNew,
  refusal,
  onSave,
  onCancel,
}: {
  keep: string;
  initial: McpDraft;
  isNew: boolean;
  refusal: Refusal | null;
  onSave: (d: McpDraft) => void;
  onCancel: () => void;
}) {
  const [d, setD] = useKeptState(keep, initial, true);
  const set = (patch: Partial<McpDraft>) => setD((x) => ({ ...x, ...patch }));
  return (
    <section className="set-panel" role="form" aria-label={isNew ? 'New MCP server' : `Edit ${initial.name}`}>
      <h3>{isNew ? 'Add a server' : `Edit ${initial.name}`}</h3>
      <div className="form-grid">
        <Field label="Name" name="name" refusal={refusal} hint="a-z, 0-9, _ and -">
          <input type="text" aria-label="Server name" value={d.name} disabled={!isNew} onChange={(e) => set({ name: e.target.value })} />
        </Field>
        <Field label="Transport" name="type" refusal={refusal}>
          <select aria-label="Transport" value={d.type} onChange={(e) => set({ type: e.target.value as McpDraft['type'] })}>
            <option value="stdio">stdio (a program)</option>
            <option value="http">http</option>
            <option value="sse">sse</option>
          </select>
        </Field>
        {d.type === 'stdio' ? (
          <>
            <Field label="Command" name="command" refusal={refusal} wide>
              <input type="text" aria-label="Command" value={d.command} onChange={(e) => set({ command: e.target.value })} />
            </Field>
            <Field label="Arguments" name="args" refusal={refusal} hint="One a line">
              <textarea aria-label="Arguments" value={d.args} onChange={(e) => set({ args: e.target.value })} />
            </Field>
            <Field label="Environment" name="env" refusal={refusal} hint="NAME=value, one a line">
              <textarea aria-label="Environment" value={d.env} onChange={(e) => set({ env: e.target.value })} />
            </Field>
          </>
        ) : (
          <>
            <Field label="URL" name="url" refusal={refusal} wide>
              <input type="text" aria-label="URL" value={d.url} onChange={(e) => set({ url: e.target.value })} />
            </Field>
            <Field label="Headers" name="headers" refusal={refusal} wide hint="One “Name: value” a line">
              <textarea aria-label="Headers" value={d.headers} onChange={(e) => set({ headers: e.target.value })} />
            </Field>
          </>
        )}
        <label className="form-check">
          <input type="checkbox" aria-label="Enabled" checked={d.enabled} onChange={(e) => set({ enabled: e.target.checked })} /> Enabled
        </label>
      </div>
      <FormRefusal refusal={refusal} />
      <SaveRow onSave={() => onSave(d)} onClose={onCancel} />
    </section>
  );
}
