// The chat-model pickers: the agent panel's and the Studio agent's (a choice
// kept as { provider, id }), and the one-string field of composer nodes and
// task forms. Both read the one model list, favourites first.
import { useEffect, type ReactNode } from 'react';
import { useStore } from 'zustand';
import { useApp } from '../services/app';
import { flatModelId, loadModels, modelsStore, pickModel, type ModelChoice } from '../services/models/models';
import { pickerLabel } from '../services/models/service';

const key = (m: { provider: string; id: string }) => `${m.provider}\u0000${m.id}`;

/** The list as option groups: "Favourites", then each source in its order. */
function ModelOptions({ list, value }: { list: ModelChoice[]; value: (m: ModelChoice) => string }) {
  const groups: { label: string; models: ModelChoice[] }[] = [];
  for (const m of list) {
    const label = m.favourite ? 'Favourites' : (m.group ?? 'Models');
    let group = groups.find((g) => g.label === label);
    if (!group) groups.push((group = { label, models: [] }));
    group.models.push(m);
  }
  return (
    <>
      {groups.map((g) => (
        <optgroup key={g.label} label={g.label}>
          {g.models.map((m) => (
            <option key={`${g.label}/${key(m)}`} value={value(m)}>
              {pickerLabel(m, m.favourite && m.group ? `${m.label ?? m.id} (${m.group})` : (m.label ?? m.id))}
            </option>
          ))}
        </optgroup>
      ))}
    </>
  );
}

function useModelList() {
  const state = useStore(modelsStore);
  useEffect(() => {
    if (state.status === 'idle') void loadModels();
  }, [state.status]);
  return state;
}

function missingNote(status: string): string {
  return status === 'loading' || status === 'idle' ? ' (loading…)' : ' (not in the list)';
}

export function ModelPicker() {
  const { status, list } = useModelList();
  const chosen = useApp((s) => s.uiState['selected-model']) as { provider?: string; id?: string } | undefined;
  const value = chosen?.provider && chosen.id ? key({ provider: chosen.provider, id: chosen.id }) : '';
  const known = list.some((m) => key(m) === value);
  return (
    <select
      className="model-picker"
      aria-label="Model"
      value={value}
      onFocus={() => void loadModels()}
      onChange={(e) => {
        const m = list.find((x) => key(x) === e.target.value);
        if (m) pickModel(m);
      }}
    >
      <option value="" disabled>
        {status === 'loading' && !list.length ? 'Reading the models…' : 'Select Model'}
      </option>
      {!known && value && (
        <option value={value}>
          {chosen?.id}
          {missingNote(status)}
        </option>
      )}
      <ModelOptions list={list} value={key} />
    </select>
  );
}

/** A model as one string ("claude_code:sonnet", "openrouter:…", a custom model's id), for tasks and flows. */
export function ModelIdField({ id, value, onChange, empty = 'Pick a model' }: { id?: string; value: string | null; onChange: (id: string | null) => void; empty?: ReactNode }) {
  const { status, list } = useModelList();
  const current = value ?? '';
  const known = list.some((m) => flatModelId(m) === current);
  return (
    <select id={id} className="model-picker" value={current} onFocus={() => void loadModels()} onChange={(e) => onChange(e.target.value || null)}>
      <option value="">{status === 'loading' && !list.length ? 'Reading the models…' : empty}</option>
      {!known && current && (
        <option value={current}>
          {current}
          {missingNote(status)}
        </option>
      )}
      <ModelOptions list={list} value={flatModelId} />
    </select>
  );
}
