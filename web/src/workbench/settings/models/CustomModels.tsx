// The user's own OpenAI-compatible (or Anthropic Messages) endpoints: listed,
// added, changed and removed. A kept key is never shown; leaving the key
// empty when changing one keeps it.
import { useState } from 'react';
import { Pencil, Plus, Trash2 } from 'lucide-react';
import { loadedValue, useLoad } from '../../../ui/load';
import { loadModels, readCustomModels, type CustomModel } from '../../../services/models/models';
import { errorText, ReadNote } from './parts';
import { Field } from '../../../workspaces/tasks/TaskForm';
import { customModelBody, draftOf, EMPTY_DRAFT, type Draft } from './customModelDraft';
import { createCustomModel, deleteCustomModel, listCustomModels, updateCustomModel } from '../../../platform/api/providers';
import { withOthersChanges } from '../../../base/othersChanges';

function CustomModelForm({ stored, onDone }: { stored: CustomModel | null; onDone: (saved: boolean) => void }) {
  const [d, setD] = useState<Draft>(stored ? draftOf(stored) : EMPTY_DRAFT);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const set = (patch: Partial<Draft>) => setD((x) => ({ ...x, ...patch }));
  const save = async () => {
    const checked = customModelBody(d);
    if (typeof checked === 'string') {
      setError(checked);
      return;
    }
    setBusy(true);
    setError(null);
    try {
      if (stored) {
        // an edit keeps what another window saved meanwhile in the fields not changed here; the
        // server refuses it (409) when another save lands after this read
        const now = (await listCustomModels()).find((m) => m.id === stored.id);
        const body = customModelBody(withOthersChanges(draftOf(stored), d, now && draftOf(now)));
        if (typeof body === 'string') throw new Error(body);
        await updateCustomModel(stored.id, now ? { ...body, base: now } : body);
      } else await createCustomModel(checked);
      onDone(true);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  const text = (key: keyof Draft, label: string, extra: { placeholder?: string; hint?: string; mono?: boolean; type?: string } = {}) => (
    <Field label={label} hint={extra.hint}>
      <input
        type={extra.type ?? 'text'}
        className={extra.mono ? 'mono' : undefined}
        value={d[key]}
        placeholder={extra.placeholder}
        spellCheck={false}
        autoComplete="off"
        onChange={(e) => set({ [key]: e.target.value } as Partial<Draft>)}
      />
    </Field>
  );
  return (
    <form
      className="custom-model-form"
      aria-label={stored ? `Edit ${stored.name}` : 'New custom model'}
      onSubmit={(e) => {
        e.preventDefault();
        void save();
      }}
    >
      <div className="custom-model-grid">
        {text('name', 'Name', { placeholder: 'My local Llama' })}
        {text('alias', 'Shown as', { placeholder: 'optional, in the pickers' })}
        {text('base_url', 'Base URL', { placeholder: 'http://localhost:11434/v1', mono: true })}
        {text('model_id', 'Model id', { placeholder: 'llama3.1:8b', mono: true })}
        {text('api_key', 'API key', { type: 'password', placeholder: stored ? 'Kept — type a new one to replace it' : 'optional' })}
        <Field label="Protocol">
          <select value={d.protocol} onChange={(e) => set({ protocol: e.target.value === 'anthropic' ? 'anthropic' : 'openai' })}>
            <option value="openai">OpenAI-compatible</option>
            <option value="anthropic">Anthropic Messages</option>
          </select>
        </Field>
        {text('context_window', 'Context window', { placeholder: 'tokens, optional' })}
        {text('input_cost_per_mtok', 'Input price', { placeholder: 'USD per million tokens' })}
        {text('output_cost_per_mtok', 'Output price', { placeholder: 'USD per million tokens' })}
      </div>
      {error && (
        <div className="key-field-error" role="alert">
          {error}
        </div>
      )}
      <div className="custom-model-actions">
        <button type="button" className="text-button" onClick={() => onDone(false)}>
          Cancel
        </button>
        <button type="submit" className="text-button primary" disabled={busy}>
          {busy ? 'Saving…' : stored ? 'Save' : 'Add model'}
        </button>
      </div>
    </form>
  );
}

export function CustomModels() {
  const [models, , reread] = useLoad(() => readCustomModels(), [], { keep: true, inFront: true });
  const list = loadedValue(models, []);
  const [editing, setEditing] = useState<CustomModel | 'new' | null>(null);
  const [error, setError] = useState<string | null>(null);
  const changed = () => void reread().then(() => loadModels());
  const remove = async (m: CustomModel) => {
    setError(null);
    try {
      await deleteCustomModel(m.id);
      changed();
    } catch (e) {
      setError(errorText(e));
    }
  };
  return (
    <section className="models-group" aria-label="Custom Models">
      <div className="models-group-head">
        <p className="models-group-description">
          Your own endpoints: anything that speaks the OpenAI chat API (a local server, a gateway) or Anthropic's Messages API. They appear in every model picker.
        </p>
        {editing === null && (
          <button type="button" className="text-button primary" onClick={() => setEditing('new')}>
            <Plus size={13} aria-hidden="true" /> Add a model
          </button>
        )}
      </div>
      {editing === 'new' && <CustomModelForm stored={null} onDone={(saved) => (setEditing(null), saved && changed())} />}
      {models.state === 'loading' && <ReadNote>Reading your models…</ReadNote>}
      {models.state === 'failed' && <ReadNote error>{models.error}</ReadNote>}
      {models.state === 'ready' && !list.length && editing === null && <div className="task-empty">No custom models yet. Add one to use your own endpoint.</div>}
      {list.length > 0 && (
        <ul className="models-list" aria-label="Custom model list">
          {list.map((m) =>
            editing !== 'new' && editing?.id === m.id ? (
              <li key={m.id} className="models-row">
                <CustomModelForm stored={m} onDone={(saved) => (setEditing(null), saved && changed())} />
              </li>
            ) : (
              <li key={m.id} className="models-row" aria-label={m.alias || m.name}>
                <div className="models-row-head">
                  <div className="models-row-title">
                    <div className="models-row-name">
                      {m.alias || m.name}
                      <span className="models-badge">{m.protocol === 'anthropic' ? 'Anthropic' : 'OpenAI-compatible'}</span>
                    </div>
                    <div className="models-row-sub">
                      <span className="mono">{m.model_id}</span> at <span className="mono">{m.base_url}</span>
                      {m.has_key ? ` · key kept${m.key_last4 ? ` (…${m.key_last4})` : ''}` : ' · no key'}
                    </div>
                  </div>
                  <button type="button" className="icon-button" aria-label={`Edit ${m.alias || m.name}`} onClick={() => setEditing(m)}>
                    <Pencil size={13} aria-hidden="true" />
                  </button>
                  <button type="button" className="icon-button" aria-label={`Remove ${m.alias || m.name}`} onClick={() => void remove(m)}>
                    <Trash2 size={13} aria-hidden="true" />
                  </button>
                </div>
              </li>
            ),
          )}
        </ul>
      )}
      {error && <ReadNote error>{error}</ReadNote>}
    </section>
  );
}
