// The task form's controller: the fields as typed, the first failed check,
// and the save (the checks, the account check, the document written).
import { useState } from 'react';
import { useKeptState } from '../../ui/keptForm';
import type { DaemonTask } from '../../platform/vizede';
import { checkTaskForm, editedDocument, StaleTaskError, taskDocument, type TaskForm as Form } from '../../services/tasks/form';
import { refreshTasks, saveNewTask, saveTaskChange, withMadeChannel, withMadeMemory } from '../../services/tasks/taskStore';

export type SetFields = (change: Partial<Form>) => void;

export function useTaskForm(keep: string, initial: Form, stored: DaemonTask | null, onClose: () => void) {
  // kept while the form is out of sight; a reload asks first while it holds typed changes
  const [form, setForm] = useKeptState(keep, initial, true);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  // the stored task changed under this form: the error offers to load it again
  const [stale, setStale] = useState(false);
  const set: SetFields = (change) => {
    setForm((f) => ({ ...f, ...change }));
    setError(null);
    setStale(false);
  };
  const ctx = { isNew: stored === null, id: stored?.id ?? null };
  const save = async () => {
    const problem = checkTaskForm(form, ctx);
    if (problem) {
      setError(problem);
      return;
    }
    setSaving(true);
    setError(null);
    setStale(false);
    try {
      // a memory or a channel made once stays this form's, should the save itself fail
      const remembering = await withMadeMemory(form);
      if (remembering !== form) setForm(remembering);
      const worn = await withMadeChannel(remembering);
      if (worn !== remembering) setForm(worn);
      if (stored) {
        // over the copy the daemon holds now: another window's save since the form opened stands
        await saveTaskChange(stored.id, String(stored.name ?? stored.id), (now) => editedDocument(initial, worn, now, ctx), { check: true });
      } else {
        await saveNewTask(taskDocument(worn, null, ctx));
      }
      void refreshTasks();
      onClose();
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
      setStale(e instanceof StaleTaskError);
      setSaving(false);
    }
  };
  // typed edits that a save has not written yet
  const changed = form !== initial && JSON.stringify(form) !== JSON.stringify(initial);
  return { form, set, error, stale, saving, save, changed };
}
