// The form that saves a script: its title, command with {placeholders},
// shell, folder and whether agents may run it.
import { useState } from 'react';
import { useKeptState } from '../../../ui/keptForm';
import { Field, FormRefusal, refusalOf, SaveRow, type Refusal } from '../../../ui/form';
import type { SavedScript } from './scriptRuns';
import { listSavedScripts, saveScript } from '../../../platform/api/scripts';
import { withOthersChanges } from '../../../base/othersChanges';
import { appStore } from '../../../services/app';

const FIELDS = ['title', 'command', 'shell', 'dir', 'description', 'params', 'placeholder'] as const;

interface Fields {
  title: string;
  command: string;
  shell: string;
  dir: string;
  description: string;
  dangerous: boolean;
  agents_may_run: boolean;
}

/** The fields as the stored script holds them, defaults filled in as the form fills them, and the script as the list answered it (the save's base). */
async function storedFields(id: string): Promise<{ fields?: Fields; base?: SavedScript }> {
  const stored = (await listSavedScripts()).scripts?.find((x) => x.id === id);
  if (!stored) return {};
  const fields: Fields = {
    title: stored.title,
    command: stored.command,
    shell: stored.shell ?? 'sh',
    dir: stored.dir ?? '',
    description: stored.description ?? '',
    dangerous: stored.dangerous ?? false,
    agents_may_run: stored.agents_may_run ?? false,
  };
  return { fields, base: stored };
}

export function SavedScriptForm({ keep, initial, onSaved, onCancel }: { keep: string; initial: SavedScript | null; onSaved: (s: SavedScript) => void; onCancel: () => void }) {
  const [start] = useState(() => ({
    title: initial?.title ?? '',
    command: initial?.command ?? '',
    shell: initial?.shell ?? 'sh',
    dir: initial?.dir ?? '',
    description: initial?.description ?? '',
    dangerous: initial?.dangerous ?? false,
    agents_may_run: initial?.agents_may_run ?? false,
  }));
  const [d, setD] = useKeptState(keep, start, true);
  const [refusal, setRefusal] = useState<Refusal | null>(null);
  const set = (patch: Partial<typeof d>) => setD((x) => ({ ...x, ...patch }));
  const save = async () => {
    setRefusal(null);
    // saved into the project shown now: refused once another window opened the next
    const project = appStore.getState().project?.path;
    try {
      // A new script leaves blank optional members out, so the server's
      // defaults hold; an edit sends them, since one left out keeps its old
      // value (a folder cleared back to the project root included).
      // an edit keeps what another window saved meanwhile in the fields not changed here; the
      // server refuses it (409) when another save lands after this read
      const now = initial ? await storedFields(initial.id) : {};
      const v = initial ? withOthersChanges(start, d, now.fields) : d;
      const body = {
        ...(initial ? { id: initial.id } : {}),
        title: v.title,
        command: v.command,
        shell: v.shell,
        ...(v.dir.trim() || initial ? { dir: v.dir.trim() } : {}),
        ...(v.description || initial ? { description: v.description } : {}),
        dangerous: v.dangerous,
        agents_may_run: v.agents_may_run && !v.dangerous,
        ...(now.base ? { base: now.base } : {}),
      };
      const saved = await saveScript(body, project);
      onSaved(saved);
    } catch (e) {
      const r = refusalOf(e, FIELDS);
      setRefusal(r.field === 'placeholder' ? { ...r, field: 'command' } : r);
    }
  };
  return (
    <section className="set-panel" role="form" aria-label={initial ? `Edit ${initial.title}` : 'Save a script'}>
      <h3>{initial ? `Edit ${initial.title}` : 'Save a script'}</h3>
      <div className="form-grid">
        <Field label="Title" name="title" refusal={refusal}>
          <input type="text" aria-label="Script title" value={d.title} onChange={(e) => set({ title: e.target.value })} />
        </Field>
        <Field label="Shell" name="shell" refusal={refusal}>
          <select aria-label="Shell" value={d.shell} onChange={(e) => set({ shell: e.target.value })}>
            <option value="sh">sh</option>
            <option value="bash">bash</option>
            <option value="powershell">powershell</option>
          </select>
        </Field>
        <Field label="Command" name="command" refusal={refusal} wide hint="{name} asks for a value when it runs">
          <textarea aria-label="Script command" rows={4} value={d.command} onChange={(e) => set({ command: e.target.value })} />
        </Field>
        <Field label="Folder" name="dir" refusal={refusal} hint="inside the project; the root when blank">
          <input type="text" aria-label="Script folder" value={d.dir} onChange={(e) => set({ dir: e.target.value })} />
        </Field>
        <Field label="Description" name="description" refusal={refusal}>
          <input type="text" aria-label="Script description" value={d.description} onChange={(e) => set({ description: e.target.value })} />
        </Field>
        <label className="form-check">
          <input type="checkbox" aria-label="Dangerous" checked={d.dangerous} onChange={(e) => set({ dangerous: e.target.checked })} /> Dangerous: only you may run it
        </label>
        <label className="form-check">
          <input type="checkbox" aria-label="Agents may run it" checked={d.agents_may_run && !d.dangerous} disabled={d.dangerous} onChange={(e) => set({ agents_may_run: e.target.checked })} /> Agents
          may run it
        </label>
      </div>
      <FormRefusal refusal={refusal} />
      <SaveRow onSave={() => void save()} onClose={onCancel} />
    </section>
  );
}
