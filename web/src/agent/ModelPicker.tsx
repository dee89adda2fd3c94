// The model picker of the agent panel and the Studio agent.
import { useStore } from 'zustand';
import { useApp } from '../state/app';
import { modelsStore, pickModel } from './models';

export function ModelPicker() {
  const { status, list } = useStore(modelsStore);
  const chosen = useApp((s) => s.uiState['selected-model']) as { provider?: string; id?: string } | undefined;
  const value = chosen?.provider && chosen.id ? `${chosen.provider}\u0000${chosen.id}` : '';
  const known = list.some((m) => `${m.provider}\u0000${m.id}` === value);
  return (
    <select
      className="model-picker"
      aria-label="Model"
      value={value}
      onChange={(e) => {
        const m = list.find((x) => `${x.provider}\u0000${x.id}` === e.target.value);
        if (m) pickModel(m);
      }}
    >
      <option value="" disabled>
        Select Model
      </option>
      {!known && value && <option value={value}>{chosen?.id}{status === 'loading' ? ' (loading…)' : ' (unavailable)'}</option>}
      {list.map((m) => (
        <option key={`${m.provider}/${m.id}`} value={`${m.provider}\u0000${m.id}`}>
          {m.label ?? m.id}
        </option>
      ))}
    </select>
  );
}
