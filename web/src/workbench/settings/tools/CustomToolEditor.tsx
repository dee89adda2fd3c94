// One custom tool's editor: what it is, how it runs, and a place to try it
// before (or after) it is saved.
import { useState } from 'react';
import { Plus, Trash2 } from 'lucide-react';
import { useKeptState } from '../../../ui/keptForm';
import { Field, FormRefusal, OutcomeLine, refusalOf, SaveRow, type Outcome, type Refusal } from '../../../ui/form';
import { argsOf, draftOf, recordOf, TOOL_FIELDS, type CustomToolDraft, type ToolParam } from './customTool';
import { callCustomTool, createCustomTool, listCustomTools, tryCustomTool, updateCustomTool } from '../../../platform/api/customTools';
import { withOthersChanges } from '../../../base/othersChanges';
import { appStore } from '../../../services/app';
import { useLeavingCall } from '../../../ui/useLeavingCall';

function ParamRows({ params, onChange }: { params: ToolParam[]; onChange: (p: ToolParam[]) => void }) {
  const set = (i: number, patch: Partial<ToolParam>) => onChange(params.map((p, j) => (j === i ? { ...p, ...patch } : p)));
  return (
    <div className="param-rows">
      {params.map((p, i) => (
        <div key={i} className="form-actions" role="group" aria-label={`Parameter ${i + 1}`}>
          <input className="form-input" style={{ width: 140 }} aria-label="Parameter name" placeholder="name" value={p.name} onChange={(e) => set(i, { name: e.target.value })} />
          <input
            className="form-input"
            style={{ flex: 1, width: 'auto' }}
            aria-label="Parameter description"
            placeholder="description"
            value={p.description}
            onChange={(e) => set(i, { description: e.target.value })}
          />
          <select className="form-input" style={{ width: 100 }} aria-label="Parameter type" value={p.type} onChange={(e) => set(i, { type: e.target.value as ToolParam['type'] })}>
            <option value="string">string</option>
            <option value="number">number</option>
            <option value="boolean">boolean</option>
          </select>
          <label className="form-check">
            <input type="checkbox" aria-label="Required" checked={p.required} onChange={(e) => set(i, { required: e.target.checked })} /> required
          </label>
          <button type="button" className="icon-button" aria-label={`Remove parameter ${p.name || i + 1}`} onClick={() => onChange(params.filter((_, j) => j !== i))}>
            <Trash2 size={13} />
          </button>
        </div>
      ))}
      <button type="button" className="text-button" onClick={() => onChange([...params, { name: '', description: '', type: 'string', required: false }])}>
        <Plus size={12} /> Add a parameter
      </button>
    </div>
  );
}

function TryPanel({ draft, saved }: { draft: CustomToolDraft; saved: boolean }) {
  const [values, setValues] = useState<Record<string, string>>({});
  const [result, setResult] = useState<{ text: string; error: boolean } | null>(null);
  const [busy, setBusy] = useState(false);
  const leaving = useLeavingCall();
  const run = async (how: 'render' | 'try' | 'call') => {
    setBusy(true);
    const args = argsOf(draft.params, values);
    const signal = leaving.begin();
    try {
      // the saved tool called is the one of the project shown, also once another window opened the next
      const answer = how === 'call' ? await callCustomTool(draft.name, args, appStore.getState().project?.path, signal) : await tryCustomTool(how, { tool: recordOf(draft), args }, signal);
      setResult({ text: JSON.stringify(answer, null, 2), error: false });
    } catch (e) {
      if (signal.aborted) setResult({ text: 'Stopped.', error: true });
      else setResult({ text: e instanceof Error ? e.message : String(e), error: true });
    } finally {
      setBusy(false);
    }
  };
  return (
    <section className="set-panel" aria-label="Try the tool">
      <h3>Try it</h3>
      {draft.params.length === 0 && <p className="set-row-note">The tool takes no parameters.</p>}
      <div className="form-grid">
        {draft.params.map((p) => (
          <Field key={p.name} label={`${p.name || '(unnamed)'}${p.required ? ' *' : ''}`} name={p.name} hint={p.description || p.type}>
            <input type="text" aria-label={`Argument ${p.name}`} value={values[p.name] ?? ''} onChange={(e) => setValues({ ...values, [p.name]: e.target.value })} />
          </Field>
        ))}
      </div>
      <div className="form-actions">
        <button type="button" className="text-button" disabled={busy} onClick={() => void run('render')}>
          Render
        </button>
        <button type="button" className="text-button primary" disabled={busy} onClick={() => void run('try')}>
          Try
        </button>
        {saved && (
          <button type="button" className="text-button" disabled={busy} onClick={() => void run('call')}>
            Call the saved tool
          </button>
        )}
        {busy && (
          <>
            <button type="button" className="text-button" onClick={leaving.stop}>
              Stop
            </button>
            <span className="muted">Running…</span>
          </>
        )}
      </div>
      {result && (
        <pre className={`set-output${result.error ? ' error' : ''}`} aria-label="Tool result" role={result.error ? 'alert' : undefined}>
          {result.text}
        </pre>
      )}
    </section>
  );
}

/** The tool as it is stored now, in the editor's form, and as the list answered it (the save's base). */
async function storedDraft(read: CustomToolDraft, project: string | undefined): Promise<{ draft?: CustomToolDraft; base?: Record<string, unknown> }> {
  const { tools = [] } = await listCustomTools(project);
  const found = tools.find((t) => t.scope === read.scope && t.name === read.name);
  return found ? { draft: draftOf(found), base: found } : {};
}

export function CustomToolEditor({
  keep,
  initial,
  saved,
  onSaved,
  onCancel,
}: {
  keep: string;
  initial: CustomToolDraft;
  saved: boolean;
  onSaved: (draft: CustomToolDraft) => void;
  onCancel: () => void;
}) {
  const [draft, setDraft] = useKeptState(keep, initial, true);
  const [refusal, setRefusal] = useState<Refusal | null>(null);
  const [outcome, setOutcome] = useState<Outcome>(null);
  const set = (patch: Partial<CustomToolDraft>) => setDraft((d) => ({ ...d, ...patch }));
  const save = async () => {
    setRefusal(null);
    setOutcome({ tone: 'busy', text: 'Saving…' });
    // a workspace tool is saved in the project shown now, also once another window opened the next
    const project = appStore.getState().project?.path;
    try {
      // an update keeps what another window saved meanwhile in the fields not changed here; the
      // server refuses it (409) when another save lands after this read
      if (saved) {
        const now = await storedDraft(initial, project);
        const record = recordOf(withOthersChanges(initial, draft, now.draft));
        await updateCustomTool(initial.scope, initial.name, now.base ? { ...record, base: now.base } : record, project);
      } else await createCustomTool(recordOf(draft), project);
      setOutcome({ tone: 'ok', text: `Saved ${draft.name} ✓` });
      onSaved(draft);
    } catch (e) {
      setOutcome(null);
      setRefusal(refusalOf(e, TOOL_FIELDS));
    }
  };
  const r =
    refusal && refusal.field === 'parameter'
      ? { ...refusal, field: 'params' }
      : refusal?.field === 'header'
        ? { ...refusal, field: 'headers' }
        : refusal?.field === 'placeholder'
          ? { ...refusal, field: draft.kind === 'http' ? 'url' : 'script' }
          : refusal;
  return (
    <div aria-label={saved ? `Edit ${initial.name}` : 'New custom tool'} role="form">
      <section className="set-panel">
        <h3>{saved ? `Edit ${initial.name}` : 'New custom tool'}</h3>
        <div className="form-grid">
          <Field label="Name" name="name" refusal={r}>
            <input type="text" aria-label="Tool name" value={draft.name} disabled={saved} onChange={(e) => set({ name: e.target.value })} />
          </Field>
          <Field label="Scope" name="scope" refusal={r} hint="Workspace tools belong to the open project.">
            <select aria-label="Scope" value={draft.scope} disabled={saved} onChange={(e) => set({ scope: e.target.value as CustomToolDraft['scope'] })}>
              <option value="user">user</option>
              <option value="workspace">workspace</option>
            </select>
          </Field>
          <Field label="Description" name="description" refusal={r} wide>
            <input type="text" aria-label="Tool description" value={draft.description} onChange={(e) => set({ description: e.target.value })} />
          </Field>
          <Field label="Parameters" name="params" refusal={r} wide group>
            <ParamRows params={draft.params} onChange={(params) => set({ params })} />
          </Field>
          <Field label="Permission" name="permission" refusal={r} hint="What the user is asked before a call.">
            <select aria-label="Permission" value={draft.permission} onChange={(e) => set({ permission: e.target.value as CustomToolDraft['permission'] })}>
              <option value="none">none</option>
              <option value="edits">edits</option>
              <option value="critical">critical</option>
            </select>
          </Field>
          <Field label="Kind" name="kind" refusal={r}>
            <select aria-label="Kind" value={draft.kind} onChange={(e) => set({ kind: e.target.value as CustomToolDraft['kind'] })}>
              <option value="http">http</option>
              <option value="bash">bash</option>
            </select>
          </Field>
          <label className="form-check">
            <input type="checkbox" aria-label="Remember calls" checked={draft.remember} onChange={(e) => set({ remember: e.target.checked })} /> Remember calls in past conversations
          </label>
          <span />
          {draft.kind === 'http' ? (
            <>
              <Field label="Method" name="method" refusal={r}>
                <select aria-label="Method" value={draft.method} onChange={(e) => set({ method: e.target.value })}>
                  {['GET', 'POST', 'PUT', 'PATCH', 'DELETE', 'HEAD'].map((m) => (
                    <option key={m}>{m}</option>
                  ))}
                </select>
              </Field>
              <Field label="Time-out (ms)" name="timeout_ms" refusal={r} hint="30000 when blank">
                <input type="number" aria-label="Time-out" value={draft.timeout_ms} onChange={(e) => set({ timeout_ms: e.target.value })} />
              </Field>
              <Field label="URL" name="url" refusal={r} wide hint="{{name}} fills in a parameter">
                <input type="text" aria-label="URL" value={draft.url} onChange={(e) => set({ url: e.target.value })} />
              </Field>
              <Field label="Headers" name="headers" refusal={r} wide hint="One “Name: value” a line">
                <textarea aria-label="Headers" value={draft.headers} onChange={(e) => set({ headers: e.target.value })} />
              </Field>
              <Field label="Body" name="body" refusal={r} wide>
                <textarea aria-label="Body" value={draft.body} onChange={(e) => set({ body: e.target.value })} />
              </Field>
            </>
          ) : (
            <>
              <Field label="Shell" name="shell" refusal={r}>
                <input type="text" aria-label="Shell" value={draft.shell} onChange={(e) => set({ shell: e.target.value })} />
              </Field>
              <Field label="Folder" name="cwd" refusal={r} hint="relative to the project">
                <input type="text" aria-label="Folder" value={draft.cwd} onChange={(e) => set({ cwd: e.target.value })} />
              </Field>
              <Field label="Script" name="script" refusal={r} wide hint="Parameters arrive as upper-case variables.">
                <textarea aria-label="Script" value={draft.script} onChange={(e) => set({ script: e.target.value })} />
              </Field>
              <Field label="Time-out (ms)" name="timeout_ms" refusal={r}>
                <input type="number" aria-label="Time-out" value={draft.timeout_ms} onChange={(e) => set({ timeout_ms: e.target.value })} />
              </Field>
            </>
          )}
        </div>
        <FormRefusal refusal={r} />
        <SaveRow onSave={() => void save()} onClose={onCancel} closeLabel="Close" />
        <OutcomeLine outcome={outcome} />
      </section>
      <TryPanel draft={draft} saved={saved} />
    </div>
  );
}
