// The task form: a dialog over the Task Manager. Nothing is written until
// every check passes and the account check has run.
import { type ReactNode } from 'react';
import { X } from 'lucide-react';
import type { DaemonTask } from '../../platform/vizede';
import { CHANNEL_CHOICES, EVENT_TOPICS, MEMORY_CHOICES, PERMISSIONS, RUN_KINDS, TRIGGER_KINDS, agentLike, type TaskForm as Form } from '../../services/tasks/form';
import { DAY_SHORT, cronToWords, scheduleToCron, type ScheduleChoice } from '../../base/cron';
import { SignInIfAsked } from '../../ui/SignIn';
import { ModelIdField } from '../../ui/ModelPicker';
import { useTaskForm, type SetFields } from './useTaskForm';

/** A labelled form field; the settings pages' forms use it too. */
export function Field({ label, hint, children }: { label: string; hint?: string; children: ReactNode }) {
  return (
    <label className="form-field">
      <span className="form-label">{label}</span>
      {children}
      {hint && <span className="form-hint">{hint}</span>}
    </label>
  );
}

function Choice<T extends string>({ label, value, options, onChange }: { label: string; value: T; options: readonly { id: T; label: string; description?: string }[]; onChange: (v: T) => void }) {
  return (
    <div className="form-field" role="radiogroup" aria-label={label}>
      <span className="form-label">{label}</span>
      <div className="segmented">
        {options.map((o) => (
          <button type="button" key={o.id} role="radio" aria-checked={value === o.id} className={value === o.id ? 'active' : ''} onClick={() => onChange(o.id)} title={o.description}>
            {o.label}
          </button>
        ))}
      </div>
      {options.find((o) => o.id === value)?.description && <span className="form-hint">{options.find((o) => o.id === value)!.description}</span>}
    </div>
  );
}

const ZONES = [
  { id: 'local', label: 'Local time' },
  { id: 'utc', label: 'UTC' },
] as const;

const RESULT_MODES = [
  { id: 'text', label: 'Text' },
  { id: 'data', label: 'Data', description: 'The run returns JSON of a shape you give.' },
] as const;

const SCHEDULE_KINDS = [
  { id: 'on-demand', label: 'On demand' },
  { id: 'interval', label: 'Every…' },
  { id: 'daily', label: 'Daily' },
  { id: 'weekly', label: 'Weekly' },
  { id: 'custom', label: 'Custom' },
] as const;

function SchedulePicker({ value, onChange }: { value: ScheduleChoice; onChange: (v: ScheduleChoice) => void }) {
  const stored = scheduleToCron(value);
  const preview = 'error' in stored ? stored.error : stored.expr === null ? 'Runs only when you start it.' : (cronToWords(stored.expr) ?? stored.expr);
  const time = 'time' in value ? value.time : '09:00';
  const switchTo = (kind: ScheduleChoice['kind']) => {
    if (kind === value.kind) return;
    if (kind === 'on-demand') onChange({ kind });
    else if (kind === 'interval') onChange({ kind, every: 15, unit: 'minutes' });
    else if (kind === 'daily') onChange({ kind, time });
    else if (kind === 'weekly') onChange({ kind, time, days: [1, 2, 3, 4, 5] });
    else onChange({ kind, cron: 'error' in stored || stored.expr === null ? '' : stored.expr });
  };
  return (
    <div className="form-field schedule-picker" role="group" aria-label="Schedule">
      <span className="form-label">Schedule</span>
      <div className="segmented">
        {SCHEDULE_KINDS.map((k) => (
          <button type="button" key={k.id} role="radio" aria-checked={value.kind === k.id} className={value.kind === k.id ? 'active' : ''} onClick={() => switchTo(k.id)}>
            {k.label}
          </button>
        ))}
      </div>
      <div className="schedule-row">
        {value.kind === 'interval' && (
          <>
            <input type="number" aria-label="Every" min={1} value={value.every} onChange={(e) => onChange({ ...value, every: Number(e.target.value) })} />
            <select aria-label="Unit" value={value.unit} onChange={(e) => onChange({ ...value, unit: e.target.value as 'minutes' | 'hours' })}>
              <option value="minutes">minutes</option>
              <option value="hours">hours</option>
            </select>
          </>
        )}
        {(value.kind === 'daily' || value.kind === 'weekly') && <input type="time" aria-label="Time" value={value.time} onChange={(e) => onChange({ ...value, time: e.target.value })} />}
        {value.kind === 'weekly' && (
          <div className="day-picks">
            {DAY_SHORT.map((d, i) => {
              const on = value.days.includes(i);
              return (
                <button
                  type="button"
                  key={d}
                  aria-pressed={on}
                  className={on ? 'active' : ''}
                  onClick={() => onChange({ ...value, days: on ? value.days.filter((x) => x !== i) : [...value.days, i] })}
                >
                  {d}
                </button>
              );
            })}
          </div>
        )}
        {value.kind === 'custom' && (
          <input
            type="text"
            aria-label="Cron expression"
            placeholder="minute hour day month weekday"
            value={value.cron}
            spellCheck={false}
            onChange={(e) => onChange({ ...value, cron: e.target.value })}
          />
        )}
      </div>
      <span className={`form-hint${'error' in stored ? ' form-hint-warn' : ''}`}>{preview}</span>
    </div>
  );
}

export function TaskFormDialog({
  keep,
  initial,
  stored,
  tasks,
  onClose,
  onReload,
}: {
  keep: string;
  initial: Form;
  stored: DaemonTask | null;
  tasks: DaemonTask[];
  onClose: () => void;
  onReload?: () => void;
}) {
  const { form, set, error, stale, saving, save, changed } = useTaskForm(keep, initial, stored, onClose);
  // a click beside the form closes it only while nothing typed would be lost; Cancel always does
  return (
    <div className="dialog-backdrop" onPointerDown={(e) => e.target === e.currentTarget && !saving && !changed && onClose()}>
      <form
        className="dialog task-form"
        role="dialog"
        aria-modal="true"
        aria-label={stored ? `Edit ${stored.name ?? stored.id}` : 'New task'}
        onSubmit={(e) => {
          e.preventDefault();
          void save();
        }}
      >
        <header className="dialog-header">
          <span>{stored ? `Edit ${stored.name ?? stored.id}` : 'New task'}</span>
          <button type="button" className="icon-button" aria-label="Close" onClick={onClose}>
            <X size={14} />
          </button>
        </header>
        <div className="task-form-body">
          <RunFields form={form} set={set} stored={stored} />
          <TriggerFields form={form} set={set} tasks={tasks} />
          <AgentFields form={form} set={set} />
          <ExecutionFields form={form} set={set} />
        </div>
        {error && (
          <div className="dialog-error" role="alert">
            {error}
            <SignInIfAsked text={error} />
            {stale && onReload && (
              <button type="button" className="text-button" onClick={onReload}>
                Reload task
              </button>
            )}
          </div>
        )}
        <footer className="dialog-footer">
          <button type="button" className="text-button" onClick={onClose}>
            Cancel
          </button>
          <button type="submit" className="text-button primary" disabled={saving}>
            {saving ? 'Saving…' : stored ? 'Save' : 'Create task'}
          </button>
        </footer>
      </form>
    </div>
  );
}

/** The name, what runs (a command, an agent's prompt and model, a flow) and its permissions. */
function RunFields({ form, set, stored }: { form: Form; set: SetFields; stored: DaemonTask | null }) {
  return (
    <>
      <Field label="Name" hint={stored ? 'A stored task keeps its name.' : 'Letters, digits, dots, dashes and underscores.'}>
        <input type="text" value={form.name} disabled={!!stored} onChange={(e) => set({ name: e.target.value })} spellCheck={false} autoFocus />
      </Field>
      <Choice label="Runs" value={form.kind} options={RUN_KINDS} onChange={(kind) => set({ kind })} />
      {(form.kind === 'api' || form.kind === 'system') && <KeptRun kind={form.kind} payload={stored?.payload} />}
      {form.kind === 'shell' && (
        <Field label="Command">
          <textarea className="mono" rows={2} value={form.command} onChange={(e) => set({ command: e.target.value })} spellCheck={false} />
        </Field>
      )}
      {form.kind === 'agent' && (
        <>
          <Field label="Prompt">
            <textarea rows={3} value={form.prompt} onChange={(e) => set({ prompt: e.target.value })} />
          </Field>
          <Field label="Agent model">
            <ModelIdField value={form.model} onChange={(model) => set({ model })} />
          </Field>
        </>
      )}
      {form.kind === 'agent_flow' && (
        <>
          <Field label="Flow">
            <input type="text" value={form.flowId ?? ''} placeholder="the flow id" onChange={(e) => set({ flowId: e.target.value.trim() || null })} spellCheck={false} />
          </Field>
          <Field label="Flow input">
            <textarea rows={2} value={form.flowInput} onChange={(e) => set({ flowInput: e.target.value })} />
          </Field>
        </>
      )}
      {agentLike(form.kind) && <Choice label="Permissions" value={form.permission} options={PERMISSIONS} onChange={(permission) => set({ permission })} />}
    </>
  );
}

/** What an API request or a system job task runs: shown as stored, and saved as stored. */
function KeptRun({ kind, payload }: { kind: 'api' | 'system'; payload: unknown }) {
  const p = payload && typeof payload === 'object' && !Array.isArray(payload) ? (payload as Record<string, unknown>) : {};
  const words = (v: unknown) => (typeof v === 'string' ? v.trim() : '');
  const runs = kind === 'api' ? `${words(p.method) || 'GET'} ${words(p.url)}`.trim() : words(p.job);
  return (
    <Field label={kind === 'api' ? 'Request' : 'System job'} hint="Made by an agent or the project API; the form keeps it as it is. Pick another kind above to replace it.">
      <input type="text" className="mono" aria-label={kind === 'api' ? 'Request' : 'System job'} value={runs} readOnly />
      {kind === 'api' && words(p.value) && <textarea className="mono" rows={2} aria-label="Request body" value={words(p.value)} readOnly />}
    </Field>
  );
}

/** What fires the task: a schedule, IDE events or another task's runs. */
function TriggerFields({ form, set, tasks }: { form: Form; set: SetFields; tasks: DaemonTask[] }) {
  return (
    <>
      <Choice label="Fires on" value={form.trigger} options={TRIGGER_KINDS.map((t) => ({ id: t.id, label: t.label, description: t.description }))} onChange={(trigger) => set({ trigger })} />
      {form.trigger === 'time' && (
        <>
          <SchedulePicker value={form.schedule} onChange={(schedule) => set({ schedule })} />
          <Choice label="Time zone" value={form.zone} options={ZONES} onChange={(zone) => set({ zone })} />
        </>
      )}
      {form.trigger === 'events' && (
        <div className="form-field" role="group" aria-label="Events">
          <span className="form-label">Events</span>
          <div className="check-grid">
            {[...EVENT_TOPICS, ...form.events.filter((t) => !EVENT_TOPICS.some((e) => e.id === t)).map((t) => ({ id: t, label: t }))].map((t) => (
              <label key={t.id} className="check-row">
                <input type="checkbox" checked={form.events.includes(t.id)} onChange={(e) => set({ events: e.target.checked ? [...form.events, t.id] : form.events.filter((x) => x !== t.id) })} />
                {t.label}
              </label>
            ))}
          </div>
        </div>
      )}
      {form.trigger === 'task' && (
        <div className="form-pair">
          <Field label="After the task">
            <select value={form.followTask ?? ''} onChange={(e) => set({ followTask: e.target.value || null })}>
              <option value="">Pick a task…</option>
              {tasks.map((t) => (
                <option key={t.id} value={t.id}>
                  {t.name ?? t.id}
                </option>
              ))}
            </select>
          </Field>
          <Field label="When it">
            <select value={form.followOn} onChange={(e) => set({ followOn: e.target.value as 'start' | 'end' })}>
              <option value="end">ends</option>
              <option value="start">starts</option>
            </select>
          </Field>
        </div>
      )}
    </>
  );
}

/** An agent's memory, and where agent and flow tasks write: their channel and result. */
function AgentFields({ form, set }: { form: Form; set: SetFields }) {
  return (
    <>
      {form.kind === 'agent' && (
        <>
          <Choice label="Memory" value={form.memory} options={MEMORY_CHOICES} onChange={(memory) => set({ memory })} />
          {form.memory === 'existing' && (
            <Field label="Agent whose memory it wears">
              <input type="text" value={form.memoryAgent ?? ''} onChange={(e) => set({ memoryAgent: e.target.value.trim() || null })} spellCheck={false} />
            </Field>
          )}
        </>
      )}
      {agentLike(form.kind) && (
        <>
          <Choice label="Channel" value={form.channel} options={CHANNEL_CHOICES} onChange={(channel) => set({ channel })} />
          {form.channel === 'new' && (
            <Field label="New channel name">
              <input type="text" value={form.channelName} onChange={(e) => set({ channelName: e.target.value })} />
            </Field>
          )}
          {form.channel === 'shared' && (
            <Field label="Shared channel">
              <input type="text" value={form.sharedChannel ?? ''} onChange={(e) => set({ sharedChannel: e.target.value.trim() || null })} spellCheck={false} />
            </Field>
          )}
          <Choice label="Result" value={form.resultMode} options={RESULT_MODES} onChange={(resultMode) => set({ resultMode })} />
          {form.resultMode === 'data' && (
            <Field label="Result shape" hint='A JSON object of the keys a run returns, like { "total": 0 }.'>
              <textarea className="mono" rows={3} value={form.shape} onChange={(e) => set({ shape: e.target.value })} spellCheck={false} />
            </Field>
          )}
        </>
      )}
    </>
  );
}

function ExecutionFields({ form, set }: { form: Form; set: SetFields }) {
  return (
    <details className="form-more">
      <summary>Execution</summary>
      <div className="form-pair">
        <Field label="Working folder">
          <input type="text" value={form.workdir} onChange={(e) => set({ workdir: e.target.value })} spellCheck={false} />
        </Field>
        <Field label="Data folder">
          <input type="text" value={form.dataDir} onChange={(e) => set({ dataDir: e.target.value })} spellCheck={false} />
        </Field>
      </div>
      <div className="form-pair">
        <Field label="Time-out (seconds)">
          <input type="number" min={0} value={form.timeout} onChange={(e) => set({ timeout: e.target.value })} />
        </Field>
        <Field label="When still running">
          <select value={form.overlap} onChange={(e) => set({ overlap: e.target.value })}>
            <option value="skip">skip the new run</option>
            <option value="allow">run alongside</option>
          </select>
        </Field>
      </div>
      <Field label="Environment" hint="One KEY=VALUE a line.">
        <textarea className="mono" rows={2} value={form.env} onChange={(e) => set({ env: e.target.value })} spellCheck={false} />
      </Field>
      <Field label="Project" hint={form.project?.trim() ? undefined : 'Not tied to any project.'}>
        {/* kept as typed (a folder name may hold spaces); trimmed when the task is written */}
        <input type="text" value={form.project ?? ''} placeholder="— Global —" onChange={(e) => set({ project: e.target.value || null })} spellCheck={false} />
      </Field>
      {form.project?.trim() && (
        <label className="check-row">
          <input type="checkbox" checked={form.requiresProjectLoaded} onChange={(e) => set({ requiresProjectLoaded: e.target.checked })} />
          Only while the project is open in the studio
        </label>
      )}
    </details>
  );
}
