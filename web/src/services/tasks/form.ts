// The task form: its fields read from a stored document, its checks in order,
// and the document it writes. Members of a stored document that the form does
// not own are carried over untouched.
import * as v from 'valibot';
import { cronToSchedule, scheduleToCron, type ScheduleChoice } from '../../base/cron';
import { anyObject, anything, flag, listOf, maybeText, member, oneOf, readRecord, text } from '../../base/record';
import { sameJson } from '../../base/json';

export type RunKind = 'shell' | 'agent' | 'agent_flow';
/** Kinds the form does not make but keeps: an API request, a studio system job. Their payload stays as stored. */
export type KeptKind = 'api' | 'system';
export type FormKind = RunKind | KeptKind;

/** An agent or a flow: the kinds that have permissions, a channel and a result. */
export const agentLike = (kind: FormKind): boolean => kind === 'agent' || kind === 'agent_flow';
export type Permission = 'default' | 'acceptEdits' | 'bypassPermissions';
export type TriggerKind = 'time' | 'events' | 'task';

export const RUN_KINDS: { id: RunKind; label: string }[] = [
  { id: 'shell', label: 'Shell command' },
  { id: 'agent', label: 'Agent' },
  { id: 'agent_flow', label: 'Agentic Flow' },
];

export const TRIGGER_KINDS: { id: TriggerKind; label: string; description: string }[] = [
  { id: 'time', label: 'Schedule', description: 'A schedule the daemon keeps — fires with the studio closed.' },
  { id: 'events', label: 'IDE events', description: 'IDE events, matched by the studio — fires only while it is open.' },
  { id: 'task', label: 'After a task', description: "Another task's run — fires when it starts or ends, kept by the daemon with the studio closed." },
];

export const EVENT_TOPICS: { id: string; label: string }[] = [
  { id: 'file:save', label: 'File saved' },
  { id: 'file:created', label: 'File created' },
  { id: 'file:deleted', label: 'File deleted' },
  { id: 'index:completed', label: 'Reindex completed' },
  { id: 'project:opened', label: 'Project opened' },
  { id: 'chat:agent:run:ended', label: 'Agent run finished' },
  { id: 'agent:tool:focus', label: 'Before a tool runs' },
  { id: 'agent:tool:complete', label: 'After a tool runs' },
  { id: 'permission:requested', label: 'Permission requested' },
  { id: 'channel:switch', label: 'Switched channel' },
];

export const PERMISSIONS: { id: Permission; label: string; description: string }[] = [
  { id: 'default', label: 'Safe', description: 'Gated tools are denied; nobody approves a headless run.' },
  { id: 'acceptEdits', label: 'Accept edits', description: 'File edits and web reads approved; shell commands still gated.' },
  { id: 'bypassPermissions', label: 'Full autonomy', description: 'Everything approved.' },
];

export const MEMORY_CHOICES = [
  { id: 'none', label: 'None', description: 'The agent starts blank every run.' },
  { id: 'new', label: 'New', description: 'A memory of its own, made when the form is saved.' },
  { id: 'existing', label: 'Existing', description: "One of your agents' memory." },
] as const;

export const CHANNEL_CHOICES = [
  { id: 'own', label: 'Private', description: "The task's own channel." },
  { id: 'new', label: 'New shared', description: 'Made when the form is saved.' },
  { id: 'shared', label: 'Existing shared', description: 'A channel other tasks write in too.' },
] as const;

export const CHANNEL_NAME_MAX = 64;

export interface TaskForm {
  name: string;
  kind: FormKind;
  command: string;
  prompt: string;
  model: string | null;
  flowId: string | null;
  flowInput: string;
  permission: Permission;
  trigger: TriggerKind;
  events: string[];
  followTask: string | null;
  followOn: 'start' | 'end';
  schedule: ScheduleChoice;
  zone: 'local' | 'utc';
  workdir: string;
  dataDir: string;
  timeout: string;
  overlap: string;
  env: string;
  memory: 'none' | 'new' | 'existing';
  memoryAgent: string | null;
  resultMode: 'text' | 'data';
  shape: string;
  project: string | null;
  requiresProjectLoaded: boolean;
  channel: 'own' | 'new' | 'shared';
  channelName: string;
  sharedChannel: string | null;
}

export interface FormContext {
  /** a task not yet stored: its name becomes its id */
  isNew: boolean;
  /** the task's own id, when stored */
  id?: string | null;
  /** the tools that the chosen flow's agents use */
  flowTools?: string[];
  /** ISO time for `origin.created_at` of a new document */
  now?: string;
}

type Doc = Record<string, unknown>;
const obj = (v: unknown): Doc => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Doc) : {});
const str = (v: unknown): string => (typeof v === 'string' ? v : '');

export function emptyForm(project: string | null): TaskForm {
  return {
    name: '',
    kind: 'shell',
    command: '',
    prompt: '',
    model: null,
    flowId: null,
    flowInput: '',
    permission: 'acceptEdits',
    trigger: 'time',
    events: [],
    followTask: null,
    followOn: 'end',
    schedule: { kind: 'on-demand' },
    zone: 'local',
    workdir: '',
    dataDir: '',
    timeout: '600',
    overlap: 'skip',
    env: '',
    memory: 'none',
    memoryAgent: null,
    resultMode: 'text',
    shape: '',
    project,
    requiresProjectLoaded: false,
    channel: 'own',
    channelName: '',
    sharedChannel: null,
  };
}

const StoredTrigger = member({ type: anything, task: text(), topic: text(), on: anything, expr: text(), tz: text() });

/** The members of a stored task the form reads; a member of the wrong type reads as the form's default. */
const StoredTask = v.object({
  name: text(),
  kind: oneOf(['shell', 'agent', 'agent_flow', 'api', 'system'], 'shell'),
  payload: member({
    cmd: text(),
    prompt: text(),
    model: maybeText,
    flowId: maybeText,
    input: anything,
    permission: oneOf(['acceptEdits', 'default', 'bypassPermissions'], 'acceptEdits'),
    memory_agent: text(),
  }),
  execution: member({ env: anyObject, workdir: text(), data_dir: text(), timeout_secs: v.fallback(v.pipe(v.number(), v.transform(String)), ''), overlap: text('skip') }),
  scope: member({ project: v.fallback(v.nullable(v.string()), null), requires_project_loaded: flag(false) }),
  result: member({ mode: oneOf(['text', 'data'], 'text'), shape: anything }),
  channel: member({ shared: text() }),
  // a trigger that is not an object reads as one of no type
  triggers: v.pipe(
    listOf(v.unknown()),
    v.mapItems((t: unknown) => readRecord(StoredTrigger, t)),
  ),
});

/**
 * The schedule a task runs on: the trigger daemon keeps one job a task, made
 * from its last cron trigger, so that is the one listed and edited.
 */
export function firingCronAt(triggers: readonly unknown[]): number {
  for (let i = triggers.length - 1; i >= 0; i--) {
    const t = triggers[i];
    if (t && typeof t === 'object' && (t as { type?: unknown }).type === 'cron') return i;
  }
  return -1;
}

export function formFromDocument(doc: Doc): TaskForm {
  const { payload, execution, scope, result, channel, triggers, ...stored } = readRecord(StoredTask, doc);
  const taskTrigger = triggers.find((t) => t.type === 'task' && t.task);
  const events = triggers.filter((t) => t.type === 'event' && t.topic).map((t) => t.topic);
  const cron = triggers[firingCronAt(triggers)];
  const kind = stored.kind;
  const env = Object.entries(execution.env)
    .map(([k, v]) => `${k}=${String(v)}`)
    .join('\n');
  return {
    ...emptyForm(scope.project),
    name: stored.name,
    kind,
    command: kind === 'shell' ? payload.cmd : '',
    prompt: kind === 'agent' ? payload.prompt : '',
    model: kind === 'agent' ? (payload.model ?? null) : null,
    flowId: kind === 'agent_flow' ? (payload.flowId ?? null) : null,
    flowInput: kind === 'agent_flow' ? (typeof payload.input === 'string' ? payload.input : payload.input !== undefined ? JSON.stringify(payload.input) : '') : '',
    permission: payload.permission,
    trigger: taskTrigger ? 'task' : events.length ? 'events' : 'time',
    events,
    followTask: taskTrigger ? taskTrigger.task : null,
    followOn: taskTrigger?.on === 'start' ? 'start' : 'end',
    schedule: cronToSchedule(cron ? cron.expr : null),
    zone: cron && cron.tz.toLowerCase() === 'utc' ? 'utc' : 'local',
    workdir: execution.workdir,
    dataDir: execution.data_dir,
    timeout: execution.timeout_secs,
    overlap: execution.overlap,
    env,
    memory: payload.memory_agent ? 'existing' : 'none',
    memoryAgent: payload.memory_agent || null,
    resultMode: result.mode,
    shape: result.shape !== undefined && result.shape !== null ? JSON.stringify(result.shape, null, 2) : '',
    requiresProjectLoaded: scope.requires_project_loaded,
    channel: channel.shared ? 'shared' : 'own',
    sharedChannel: channel.shared || null,
  };
}

const NEEDS_FULL = new Set(['run_command', 'delete']);
const NEEDS_EDITS = new Set(['create_file', 'create_files', 'edit_file', 'create_dirs', 'move_path', 'copy_path']);
const RANK: Record<Permission, number> = { default: 0, acceptEdits: 1, bypassPermissions: 2 };
const labelOf = (p: Permission) => PERMISSIONS.find((x) => x.id === p)!.label;

/** The permission that a flow's tools need. */
export function flowPermission(tools: string[]): Permission {
  if (tools.some((t) => NEEDS_FULL.has(t))) return 'bypassPermissions';
  if (tools.some((t) => NEEDS_EDITS.has(t))) return 'acceptEdits';
  return 'default';
}

interface Checked {
  triggers: Doc[];
  env: Record<string, string>;
  shape: unknown;
  timeout: number | null;
}

function check(form: TaskForm, ctx: FormContext): { error: string } | Checked {
  const name = form.name.trim();
  if (!name) return { error: 'Give the task a name.' };
  if (ctx.isNew && !/^[A-Za-z0-9._-]+$/.test(name)) return { error: 'Name can use letters, digits, dots, dashes and underscores.' };
  // the daemon's own tasks ("system.…") and its check route ("validate") take no task of the user's
  if (ctx.isNew && (name === 'validate' || name.startsWith('system.'))) return { error: `"${name}" is a name the task daemon keeps for itself — pick another.` };
  if (form.kind === 'shell' && !form.command.trim()) return { error: 'The task needs a command to run.' };
  if (form.kind === 'agent') {
    if (!form.prompt.trim()) return { error: 'The task needs a prompt.' };
    if (!form.model) return { error: 'Pick a model for the agent.' };
  }
  if (form.kind === 'agent_flow' && !form.flowId) return { error: 'Pick a flow to run.' };
  if (form.kind === 'agent' && form.memory === 'existing' && !form.memoryAgent) return { error: 'Pick the agent whose memory this task wears.' };
  if (agentLike(form.kind)) {
    if (form.channel === 'new') {
      const channelName = form.channelName.trim();
      if (!channelName) return { error: 'Name the new shared channel.' };
      if (channelName.length > CHANNEL_NAME_MAX) return { error: `A channel name is at most ${CHANNEL_NAME_MAX} characters.` };
    }
    if (form.channel === 'shared' && !form.sharedChannel) return { error: 'Pick the shared channel this task writes in.' };
  }
  const tools = form.kind === 'agent_flow' ? [...new Set(ctx.flowTools ?? [])] : [];
  if (tools.length) {
    if (!form.workdir.trim()) return { error: `This flow's agents use tools (${tools.join(', ')}) — set a working directory for them to run in.` };
    const needed = flowPermission(tools);
    if (RANK[form.permission] < RANK[needed]) {
      const gated = tools.filter((t) => (needed === 'bypassPermissions' ? NEEDS_FULL.has(t) : NEEDS_EDITS.has(t)));
      return { error: `This flow uses ${gated.join(', ')}, which "${labelOf(form.permission)}" doesn't allow — raise permissions to "${labelOf(needed)}".` };
    }
  }
  let triggers: Doc[] = [];
  if (form.trigger === 'task') {
    if (!form.followTask) return { error: 'Pick the task this one follows.' };
    const self = ctx.id ?? (ctx.isNew ? name : null);
    if (form.followTask === self) return { error: 'A task cannot follow its own runs.' };
    triggers = [{ type: 'task', task: form.followTask, on: form.followOn }];
  } else if (form.trigger === 'events') {
    if (!form.events.length) return { error: 'Pick at least one event to fire on.' };
    triggers = form.events.map((topic) => ({ type: 'event', topic }));
  } else {
    const cron = scheduleToCron(form.schedule);
    if ('error' in cron) return { error: cron.error };
    if (cron.expr !== null) triggers = [{ type: 'cron', expr: cron.expr, ...(form.zone === 'utc' ? { tz: 'utc' } : {}) }];
  }
  const env: Record<string, string> = {};
  for (const line of form.env.split('\n')) {
    if (!line.trim()) continue;
    const at = line.indexOf('=');
    if (at < 1) return { error: `env line "${line}" is not KEY=VALUE` };
    env[line.slice(0, at).trim()] = line.slice(at + 1);
  }
  let shape: unknown = undefined;
  if (agentLike(form.kind) && form.resultMode === 'data' && form.shape.trim()) {
    try {
      shape = JSON.parse(form.shape);
    } catch (error) {
      return { error: `The result shape is not valid JSON: ${error instanceof Error ? error.message : String(error)}` };
    }
    if (!shape || typeof shape !== 'object' || Array.isArray(shape)) return { error: 'The result shape must be a JSON object, like { "total": 0 }.' };
    if (Object.keys(shape).length === 0) return { error: 'The result shape is empty — give it the keys a run should return, or leave it blank.' };
  }
  // a time-out the field cannot mean (below zero, a fraction, a unit typed after it) is not read as none
  const typed = String(form.timeout ?? '').trim();
  const seconds = typed === '' ? 0 : /^\d+$/.test(typed) ? Number(typed) : NaN;
  if (!Number.isSafeInteger(seconds)) return { error: 'The time-out is a whole number of seconds (0 or blank for none).' };
  return { triggers, env, shape, timeout: seconds > 0 ? seconds : null };
}

/** The first failing check's text, or null when the form can be saved. */
export function checkTaskForm(form: TaskForm, ctx: FormContext): string | null {
  const r = check(form, ctx);
  return 'error' in r ? r.error : null;
}

// Members the form writes; every other stored member is kept as it was.
const OWNED = ['schema_version', 'id', 'name', 'kind', 'payload', 'execution', 'scope', 'triggers', 'enabled', 'origin', 'result', 'channel'];

/** The document the form writes over `stored` (null for a new task). Throws the check's text when the form fails. */
export function taskDocument(form: TaskForm, stored: Doc | null, ctx: FormContext = { isNew: stored === null }): Doc {
  const r = check(form, { ...ctx, id: ctx.id ?? (stored ? str(stored.id) : null) });
  if ('error' in r) throw new Error(r.error);
  const old = stored ?? {};
  const doc: Doc = {};
  for (const [k, v] of Object.entries(old)) if (!OWNED.includes(k)) doc[k] = v;
  const name = form.name.trim();
  const oldPayload = obj(old.payload);
  let payload: unknown;
  if (form.kind === 'agent') {
    payload = { prompt: form.prompt.trim(), model: form.model, permission: form.permission, ...(form.memory === 'existing' && form.memoryAgent ? { memory_agent: form.memoryAgent } : {}) };
  } else if (form.kind === 'agent_flow') {
    const usesTools = (ctx.flowTools ?? []).length > 0;
    payload = { flowId: form.flowId, ...(form.flowInput.trim() ? { input: form.flowInput } : {}), ...(usesTools || oldPayload.permission !== undefined ? { permission: form.permission } : {}) };
  } else if (form.kind === 'shell') {
    payload = { cmd: form.command.trim() };
  } else {
    // a request or a job the form does not edit: kept as the daemon has it
    payload = old.payload !== undefined ? old.payload : {};
  }
  const oldExecution = obj(old.execution);
  const device = oldExecution.device;
  const execution: Doc = {
    ...(device !== undefined && device !== null ? { device } : {}),
    ...(form.workdir.trim() ? { workdir: form.workdir } : {}),
    ...(form.dataDir.trim() ? { data_dir: form.dataDir } : {}),
    env: r.env,
    ...(r.timeout !== null ? { timeout_secs: r.timeout } : {}),
    overlap: form.overlap,
  };
  Object.assign(doc, {
    schema_version: typeof old.schema_version === 'number' ? old.schema_version : 1,
    id: typeof old.id === 'string' && old.id ? old.id : name,
    name: typeof old.name === 'string' && old.name && stored ? form.name.trim() || old.name : name,
    kind: form.kind,
    payload,
    execution,
    scope: form.project?.trim() ? { project: form.project.trim(), requires_project_loaded: form.requiresProjectLoaded } : {},
    triggers: r.triggers,
    enabled: typeof old.enabled === 'boolean' ? old.enabled : true,
    origin: old.origin !== undefined ? old.origin : { created_by: 'studio', created_at: ctx.now ?? new Date().toISOString() },
  });
  if (agentLike(form.kind) && form.resultMode === 'data') doc.result = { mode: 'data', ...(r.shape !== undefined ? { shape: r.shape } : {}) };
  if (agentLike(form.kind) && form.channel === 'shared' && form.sharedChannel) doc.channel = { shared: form.sharedChannel };
  return doc;
}

type Write = (mine: Doc, out: Doc) => void;

/** Takes a member of the form's document as it is (left out when the form leaves it out). */
const whole =
  (key: string): Write =>
  (mine, out) => {
    if (mine[key] === undefined) delete out[key];
    else out[key] = mine[key];
  };

/** Takes one member inside `member` of the form's document, keeping that object's other members. */
const inside =
  (member: string, key: string): Write =>
  (mine, out) => {
    const into = { ...obj(out[member]) };
    const value = obj(mine[member])[key];
    if (value === undefined) delete into[key];
    else into[key] = value;
    out[member] = into;
  };

const AGENT_LIKE: FormKind[] = ['agent', 'agent_flow'];

// What each field writes, and for which run kinds the form shows it.
// The trigger fields are merged on their own (`mergedTriggers`).
const WRITES: Partial<Record<keyof TaskForm, { writes: Write[]; kinds?: FormKind[] }>> = {
  name: { writes: [whole('name')] },
  kind: { writes: [whole('kind'), whole('payload'), whole('result'), whole('channel')] },
  command: { writes: [inside('payload', 'cmd')], kinds: ['shell'] },
  prompt: { writes: [inside('payload', 'prompt')], kinds: ['agent'] },
  model: { writes: [inside('payload', 'model')], kinds: ['agent'] },
  memory: { writes: [inside('payload', 'memory_agent')], kinds: ['agent'] },
  memoryAgent: { writes: [inside('payload', 'memory_agent')], kinds: ['agent'] },
  flowId: { writes: [inside('payload', 'flowId')], kinds: ['agent_flow'] },
  flowInput: { writes: [inside('payload', 'input')], kinds: ['agent_flow'] },
  permission: { writes: [inside('payload', 'permission')], kinds: AGENT_LIKE },
  workdir: { writes: [inside('execution', 'workdir')] },
  dataDir: { writes: [inside('execution', 'data_dir')] },
  timeout: { writes: [inside('execution', 'timeout_secs')] },
  overlap: { writes: [inside('execution', 'overlap')] },
  env: { writes: [inside('execution', 'env')] },
  project: { writes: [whole('scope')] },
  requiresProjectLoaded: { writes: [whole('scope')] },
  resultMode: { writes: [whole('result')], kinds: AGENT_LIKE },
  shape: { writes: [whole('result')], kinds: AGENT_LIKE },
  channel: { writes: [whole('channel')], kinds: AGENT_LIKE },
  channelName: { writes: [whole('channel')], kinds: AGENT_LIKE },
  sharedChannel: { writes: [whole('channel')], kinds: AGENT_LIKE },
};

const TRIGGER_FIELDS: (keyof TaskForm)[] = ['trigger', 'events', 'followTask', 'followOn', 'schedule', 'zone'];

/** The places in a stored trigger list that the form reads for a trigger kind (as formFromDocument does). */
function shownAt(triggers: unknown[], kind: TriggerKind): number[] {
  const read = triggers.map((t) => readRecord(StoredTrigger, t));
  if (kind === 'task') return [read.findIndex((t) => t.type === 'task' && t.task)].filter((i) => i >= 0);
  if (kind === 'events') return read.flatMap((t, i) => (t.type === 'event' && t.topic ? [i] : []));
  return [firingCronAt(read)].filter((i) => i >= 0);
}

/**
 * The stored triggers with the form's in place of those it showed: the form
 * shows one kind of trigger, so webhooks, a second schedule or a schedule
 * beside events stay as stored; untouched trigger fields keep the list as is.
 */
function mergedTriggers(opened: TaskForm, form: TaskForm, stored: unknown, mine: Doc[]): unknown[] {
  const list = Array.isArray(stored) ? stored : [];
  if (TRIGGER_FIELDS.every((k) => sameJson(opened[k], form[k]))) return list;
  const replaced = new Set([...shownAt(list, opened.trigger), ...shownAt(list, form.trigger)]);
  const out: unknown[] = [];
  let placed = false;
  list.forEach((t, i) => {
    if (!replaced.has(i)) out.push(t);
    else if (!placed) {
      out.push(...mine);
      placed = true;
    }
  });
  if (!placed) out.push(...mine);
  return out;
}

/** A save refused because the stored task changed since the form was loaded; the form offers to load it again. */
export class StaleTaskError extends Error {
  /** The daemon's own sentence of the refusal (the message when none). */
  readonly refusal: string;
  constructor(message: string, refusal?: string) {
    super(message);
    this.refusal = refusal ?? message;
  }
}

// The words for the fields of a conflict.
const FIELD_WORDS: Partial<Record<keyof TaskForm, string>> = {
  kind: 'what runs',
  command: 'command',
  prompt: 'prompt',
  model: 'model',
  memory: 'memory',
  memoryAgent: 'memory',
  flowId: 'flow',
  flowInput: 'flow input',
  permission: 'permissions',
  workdir: 'working folder',
  dataDir: 'data folder',
  timeout: 'time-out',
  overlap: 'overlap',
  env: 'environment',
  project: 'project',
  requiresProjectLoaded: 'project',
  resultMode: 'result',
  shape: 'result',
  channel: 'channel',
  channelName: 'channel',
  sharedChannel: 'channel',
};

/**
 * The fields that this form and the stored task both changed, each its own
 * way, since the form opened on `opened`: a save would undo the other
 * change there. Fields only one side changed merge without a word.
 */
export function conflictingFields(opened: TaskForm, form: TaskForm, stored: Doc): string[] {
  const theirs = formFromDocument(stored);
  const words = new Set<string>();
  for (const key of Object.keys(WRITES) as (keyof TaskForm)[]) {
    if (!sameJson(opened[key], form[key]) && !sameJson(opened[key], theirs[key]) && !sameJson(form[key], theirs[key])) words.add(FIELD_WORDS[key] ?? key);
  }
  if (TRIGGER_FIELDS.some((k) => !sameJson(opened[k], form[k])) && TRIGGER_FIELDS.some((k) => !sameJson(opened[k], theirs[k])) && TRIGGER_FIELDS.some((k) => !sameJson(form[k], theirs[k])))
    words.add('trigger');
  return [...words];
}

/**
 * The document a save of a stored task writes: `stored` with what the user
 * changed since the form opened on `opened`, and nothing else. Members,
 * payload keys and triggers the form does not show stay as stored. Throws the
 * check's text when the form fails, and a StaleTaskError when `stored`
 * changed a field this form changed too.
 */
export function editedDocument(opened: TaskForm, form: TaskForm, stored: Doc, ctx: FormContext = { isNew: false }): Doc {
  const conflicts = conflictingFields(opened, form, stored);
  if (conflicts.length) {
    throw new StaleTaskError(
      `Not saved: ${opened.name} was changed elsewhere (in another window, or by an agent) since this form opened — its ${conflicts.join(', ')} too. Reload it to see that change; your edits here go when you do.`,
    );
  }
  const mine = taskDocument(form, stored, ctx);
  const out: Doc = { ...stored };
  for (const [key, write] of Object.entries(WRITES) as [keyof TaskForm, { writes: Write[]; kinds?: FormKind[] }][]) {
    if (sameJson(opened[key], form[key]) || (write.kinds && !write.kinds.includes(form.kind))) continue;
    for (const w of write.writes) w(mine, out);
  }
  out.triggers = mergedTriggers(opened, form, stored.triggers, mine.triggers as Doc[]);
  return out;
}
