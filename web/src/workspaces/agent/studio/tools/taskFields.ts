// The task document that create_task and change_task write, from the fields
// the agent sends. An edit starts from the stored document, so fields the
// agent leaves out (schedule, zone, time-out, folders, scope, memory ...)
// stay as they are; every reason a task could not run is answered at once.
import { emptyForm, firingCronAt, formFromDocument, taskDocument } from '../../../../services/tasks/form';
import { scheduleToCron } from '../../../../base/cron';

type Obj = Record<string, unknown>;
const obj = (v: unknown): Obj => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Obj) : {});
const text = (v: unknown): string => (typeof v === 'string' ? v.trim() : '');
const given = (fields: Obj, key: string) => typeof fields[key] === 'string';

const API_METHODS = ['GET', 'POST', 'PUT', 'PATCH', 'DELETE'];
const WITH_BODY = ['POST', 'PUT', 'PATCH'];

export type TaskFromFields = { doc: Obj } | { reasons: string[] };

/** The document to write for `fields` over `stored` (null: a new task in `project`, or global). */
export function taskFromFields(fields: Obj, stored: Obj | null, project: string | null, now?: string): TaskFromFields {
  const reasons: string[] = [];
  const kinds = stored ? ['agent', 'shell', 'api', 'agent_flow'] : ['agent', 'shell', 'api'];
  const kind = text(fields.kind) || (stored ? text(stored.kind) : '');
  if (!kinds.includes(kind)) reasons.push('kind must be agent, shell or api');

  const form = stored ? formFromDocument(stored) : emptyForm(project);
  if (fields.scope === 'global') form.project = null;
  else if (fields.scope === 'project') form.project = project;
  else if (fields.scope !== undefined) reasons.push('scope must be project or global');
  if (given(fields, 'name')) form.name = text(fields.name);
  if (given(fields, 'prompt')) form.prompt = text(fields.prompt);
  if (given(fields, 'model')) form.model = text(fields.model) || null;
  if (given(fields, 'command')) form.command = text(fields.command);

  const name = form.name.trim();
  if (!name) reasons.push('Give the task a name.');
  else if (!stored && !/^[A-Za-z0-9._-]+$/.test(name)) reasons.push('Name can use letters, digits, dots, dashes and underscores.');
  if (kind === 'shell' && !form.command.trim()) reasons.push('The task needs a command to run.');
  if (kind === 'agent' && !form.prompt.trim()) reasons.push('The task needs a prompt.');
  if (kind === 'agent' && !form.model) reasons.push('Pick a model for the agent.');

  const schedule = text(fields.schedule);
  if (schedule && schedule !== 'none') {
    const cron = scheduleToCron({ kind: 'custom', cron: schedule });
    if ('error' in cron) reasons.push(cron.error);
  }
  if (fields.timezone !== undefined && fields.timezone !== 'local' && fields.timezone !== 'utc') reasons.push('timezone must be local or utc');
  if (fields.timeout_minutes !== undefined && !(typeof fields.timeout_minutes === 'number' && fields.timeout_minutes > 0)) {
    reasons.push('timeout_minutes must be a number above 0');
  }

  let api: Obj | null = null;
  if (kind === 'api') {
    const old = obj(stored?.payload);
    const url = text(fields.url) || text(old.url);
    if (!/^https?:\/\//i.test(url)) reasons.push('an API task needs an http:// or https:// url');
    const method = (text(fields.method) || text(old.method) || 'GET').toUpperCase();
    if (!API_METHODS.includes(method)) reasons.push('method must be GET, POST, PUT, PATCH or DELETE');
    // The daemon's API runner reads the request body from `value`.
    const body = given(fields, 'body') ? text(fields.body) : text(old.value);
    if (body) {
      if (!WITH_BODY.includes(method)) reasons.push('a body goes only with POST, PUT or PATCH');
      try {
        JSON.parse(body);
      } catch {
        reasons.push('body must be JSON text');
      }
    }
    api = { url, method, ...(body && WITH_BODY.includes(method) ? { value: body } : {}) };
  }
  if (reasons.length) return { reasons };

  form.kind = kind === 'agent' || kind === 'agent_flow' ? kind : 'shell';
  if (api) form.command = 'api'; // the form checks a command; the API payload replaces it below
  if (schedule && schedule !== 'none') {
    form.trigger = 'time';
    form.schedule = { kind: 'custom', cron: schedule };
  }
  if (fields.timezone === 'local' || fields.timezone === 'utc') form.zone = fields.timezone;
  if (typeof fields.timeout_minutes === 'number') form.timeout = String(Math.round(fields.timeout_minutes * 60));

  let doc: Obj;
  try {
    doc = taskDocument(form, stored, { isNew: stored === null, ...(now ? { now } : {}) });
  } catch (e) {
    return { reasons: [e instanceof Error ? e.message : String(e)] };
  }
  if (api) {
    doc.kind = 'api';
    doc.payload = api;
  }
  if (stored) doc.triggers = editedTriggers(stored, schedule, fields.timezone);
  return { doc };
}

// An edit touches only the schedule: its other triggers (events, another
// task's runs) stay, "none" drops the schedule, and the zone stays unless named.
function editedTriggers(stored: Obj, schedule: string, zone: unknown): Obj[] {
  const old = Array.isArray(stored.triggers) ? stored.triggers.map(obj) : [];
  const others = old.filter((t) => t.type !== 'cron');
  const oldCron = old[firingCronAt(old)];
  if (schedule === 'none') return others;
  if (!schedule && !oldCron) return others;
  const base = schedule ? { type: 'cron', expr: schedule } : { ...oldCron };
  const utc = zone === 'utc' || (zone === undefined && text(oldCron?.tz).toLowerCase() === 'utc');
  delete (base as Obj).tz;
  return [{ ...base, ...(utc ? { tz: 'utc' } : {}) }, ...others];
}
