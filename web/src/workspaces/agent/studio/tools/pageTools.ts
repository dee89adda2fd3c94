// The Studio agent's hands in the page: places, settings, tasks, the theme and
// view cards. Each tool checks its input and answers text the model can act
// on; delete and run-now only ever ask the user on a card.
import type { PageTool } from '../turn';
import { checkView } from './view';
import type { TaskFromFields } from './taskFields';
import { SYNTAX_COLOURS, themeEdits } from '../../../../services/theme/themeEdits';

export const PLACES: Record<string, string> = {
  'settings.studio': 'Settings → Studio → General',
  'settings.speech': 'Settings → Studio → Speech',
  'settings.graph': 'Settings → Graph & Explorer',
  'settings.keybindings': 'Settings → Keybindings',
  'settings.privacy': 'Settings → Privacy',
  'settings.project': 'Settings → Project',
  'settings.plugins': 'Settings → Plugins',
  'settings.models': 'Settings → Models → Providers',
  'settings.models.custom': 'Settings → Models → Custom Models',
  'settings.tools': 'Settings → Tools → Native Tools',
  'settings.tools.custom': 'Settings → Tools → Custom Tools',
  'settings.mcp': 'Settings → MCP Servers',
  'settings.instructions': 'Settings → Instructions',
  'theme.presets': 'Theme → Presets',
  'theme.colours': 'Theme → Colours',
  'theme.code': 'Theme → Code',
  'theme.typography': 'Theme → Typography',
  'theme.glass': 'Theme → Glass',
  'theme.wallpaper': 'Theme → Wallpaper',
  'theme.background': 'Theme → Background',
  'theme.css': 'Theme → Section CSS',
  tasks: 'the Task Manager',
  projects: 'Project Manager → Projects',
  agents: 'Project Manager → Your Agents',
  memory: 'Memory',
  composer: 'the Agent Composer',
  monitor: 'the User Monitor',
  'image-studio': 'the image studio',
};

export interface SettingInfo {
  key: string;
  name: string;
  place: string;
  about: string;
  value: unknown;
  takes: 'boolean' | 'number' | 'color' | 'choice' | 'text';
  min?: number;
  max?: number;
  choices?: { id: string; name: string; origin: string }[];
  locked?: boolean;
}

export interface TaskInfo {
  id: string;
  name: string;
  doc: Record<string, unknown>;
  awaitingDecision: boolean;
}

/** What the tools need of the page; the page wires the real stores in. */
export interface PageHost {
  openPlace(place: string): void;
  settings(): Promise<SettingInfo[]>;
  writeSetting(key: string, value: unknown): Promise<void>;
  tasks(all: boolean): Promise<TaskInfo[]>;
  /** Saves a new task after the daemon's checks; an id stored meanwhile is refused, not written over. */
  saveTask(doc: Record<string, unknown>, isNew: boolean): Promise<void>;
  /**
   * Saves `change` made over the stored task as the daemon holds it at the
   * save, naming that copy; a save of someone else's that lands first gets the
   * change made once more over it, a second one refuses with the daemon's sentence.
   * With `check` the daemon's checks of the document come first.
   */
  changeTask(id: string, name: string, change: (stored: Record<string, unknown>) => Record<string, unknown>, options: { check: boolean }): Promise<void>;
  deleteTask(id: string): Promise<void>;
  runTask(id: string): Promise<void>;
  /** The task's latest runs, newest first. */
  taskRuns(taskId: string, limit: number): Promise<unknown[]>;
  taskRun(runId: string, afterSeq?: number): Promise<unknown>;
  /** Shows a card asking the user; `act` runs only on their yes. */
  askUser(card: { title: string; text: string; confirm: string; act: () => Promise<void> }): void;
  /** A task document from tool fields (an edit keeps what they leave out), or every reason it cannot run. */
  taskDocument(fields: Record<string, unknown>, stored: Record<string, unknown> | null): TaskFromFields;
  readTheme(): Record<string, unknown>;
  proposeTheme(input: Record<string, unknown>): void;
  applyTheme(input: Record<string, unknown>): { changed: string[]; contrast: unknown };
  showView(args: Record<string, unknown>): { width: number; colours: Record<string, string>; small_text: { contrast: number | null; readable: boolean }; cut: string[] };
}

type Obj = Record<string, unknown>;
const obj = (v: unknown): Obj => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Obj) : {});
const str = (v: unknown) => (typeof v === 'string' ? v.trim() : '');
const schema = (properties: Obj, required: string[] = []) => ({ type: 'object', properties, required });
const S = { type: 'string' };

function matches(query: string, ...texts: string[]): boolean {
  const words = query.toLowerCase().split(/\s+/).filter(Boolean);
  const hay = texts.join(' ').toLowerCase();
  return words.every((w) => hay.includes(w));
}

/** Checks a setting's value as the model sends it (text) and answers the value to store. */
export function settingValue(s: SettingInfo, raw: string): { value: unknown } | { refused: string } {
  if (s.locked) return { refused: `${s.key} is a privacy setting: the user changes it on the Privacy page` };
  const text = raw.trim();
  switch (s.takes) {
    case 'boolean':
      if (text === 'true' || text === 'false') return { value: text === 'true' };
      return { refused: `${s.key} takes "true" or "false"` };
    case 'number': {
      if (!/^-?\d+$/.test(text)) return { refused: `${s.key} takes a whole number` };
      const n = Number(text);
      if ((s.min !== undefined && n < s.min) || (s.max !== undefined && n > s.max)) return { refused: `${s.key} takes a number from ${s.min ?? '…'} to ${s.max ?? '…'}` };
      return { value: n };
    }
    case 'color':
      if (/^#[0-9a-fA-F]{6}$/.test(text)) return { value: text.toLowerCase() };
      return { refused: `${s.key} takes a #rrggbb colour` };
    case 'choice':
      if (s.choices?.some((c) => c.id === text)) return { value: text };
      return { refused: `${s.key} does not take "${text}"; list_setting_choices names what it takes` };
    default:
      return { value: text };
  }
}

/** The task by id, else by its one name; several of that name must be asked by id. */
function findTask(tasks: TaskInfo[], ref: string): TaskInfo | string {
  const byId = tasks.find((t) => t.id === ref);
  if (byId) return byId;
  const named = tasks.filter((t) => t.name.trim().toLowerCase() === ref.toLowerCase());
  if (named.length === 1) return named[0]!;
  if (named.length > 1) return `${named.length} tasks are named "${ref}"; ask again by id: ${named.map((t) => t.id).join(', ')}`;
  return `no task has the id or name "${ref}" — list_tasks shows them (all: true for every project)`;
}

function taskLine(t: TaskInfo, lastRun: unknown): Obj {
  const d = t.doc;
  const triggers = Array.isArray(d.triggers) ? d.triggers : [];
  const cron = triggers.map(obj).find((x) => typeof x.cron === 'string' || typeof x.expr === 'string');
  return {
    id: t.id,
    name: t.name,
    kind: d.kind,
    schedule: cron ? (cron.cron ?? cron.expr) : 'by hand',
    on: d.enabled !== false,
    last_run: lastRun ?? null,
    ...(t.awaitingDecision ? { awaiting_decision: true } : {}),
  };
}

const TASK_FIELDS = {
  name: S,
  schedule: { type: 'string', description: 'five-field cron; "none" on an edit runs it by hand' },
  timezone: { type: 'string', enum: ['local', 'utc'] },
  timeout_minutes: { type: 'number' },
  prompt: S,
  model: S,
  command: S,
  url: S,
  method: { type: 'string', enum: ['GET', 'POST', 'PUT', 'PATCH', 'DELETE'] },
  body: { type: 'string', description: 'JSON text' },
  reason: S,
};

export function pageTools(host: PageHost): PageTool[] {
  const ok = (output: unknown, summary: string) => ({ output, summary });
  const fail = (output: string, summary = output) => ({ output, summary, isError: true });
  return [
    {
      name: 'open_place',
      description: 'Open a place of the studio as a tab (or select it when open).',
      input_schema: schema({ place: { type: 'string', enum: Object.keys(PLACES) } }, ['place']),
      run: async (input) => {
        const place = str(obj(input).place);
        if (!PLACES[place]) return fail(`unknown place "${place}"; one of: ${Object.keys(PLACES).join(', ')}`);
        host.openPlace(place);
        return ok({ opened: place, where: PLACES[place] }, `Opened ${PLACES[place]}`);
      },
    },
    {
      name: 'read_settings',
      description: 'List the settings: key, name and place, what it does, value, what it takes, and whether it is locked.',
      input_schema: schema({ query: S }),
      run: async (input) => {
        const q = str(obj(input).query);
        const list = (await host.settings()).filter((s) => !q || matches(q, s.key, s.name, s.about, s.place));
        return ok(
          list.map(({ choices: _c, ...s }) => s),
          `Read ${list.length} setting${list.length === 1 ? '' : 's'}`,
        );
      },
    },
    {
      name: 'list_setting_choices',
      description: 'List what a choice setting may hold (id, name and origin).',
      input_schema: schema({ key: S, query: S }, ['key']),
      run: async (input) => {
        const { key, query } = obj(input);
        const s = (await host.settings()).find((x) => x.key === str(key));
        if (!s) return fail(`no setting "${str(key)}"`);
        if (s.takes !== 'choice') return fail(`${s.key} is not a choice setting; it takes ${s.takes}`);
        const q = str(query);
        const choices = (s.choices ?? []).filter((c) => !q || matches(q, c.id, c.name, c.origin));
        return ok(choices, `Listed ${choices.length} choices of ${s.name}`);
      },
    },
    {
      name: 'change_setting',
      description: 'Change one setting now. value is text: "true"/"false", a whole number, a #rrggbb colour, or a choice id.',
      input_schema: schema({ key: S, value: S }, ['key', 'value']),
      run: async (input) => {
        const { key, value } = obj(input);
        const s = (await host.settings()).find((x) => x.key === str(key));
        if (!s) return fail(`no setting "${str(key)}"`);
        const checked = settingValue(s, typeof value === 'string' ? value : JSON.stringify(value ?? ''));
        if ('refused' in checked) return fail(checked.refused, `${s.name}: refused`);
        await host.writeSetting(s.key, checked.value);
        return ok({ key: s.key, old: s.value, new: checked.value }, `${s.name}: ${String(s.value)} → ${String(checked.value)}`);
      },
    },
    {
      name: 'list_tasks',
      description: "List tasks with id, kind, schedule, on or off and the last run's outcome.",
      input_schema: schema({ all: { type: 'boolean' } }),
      run: async (input) => {
        const tasks = await host.tasks(obj(input).all === true);
        // the runs are kept apart from the tasks: each task's latest, when it can be read
        const last = await Promise.all(
          tasks.map((t) =>
            host.taskRuns(t.id, 1).then(
              (r) => r[0] ?? null,
              () => null,
            ),
          ),
        );
        return ok(
          tasks.map((t, i) => taskLine(t, last[i])),
          `Listed ${tasks.length} task${tasks.length === 1 ? '' : 's'}`,
        );
      },
    },
    {
      name: 'get_task',
      description: 'One task in full with its latest runs.',
      input_schema: schema({ task: S }, ['task']),
      run: async (input) => {
        const t = findTask(await host.tasks(true), str(obj(input).task));
        if (typeof t === 'string') return fail(t);
        const runs = await host.taskRuns(t.id, 5).catch(() => []);
        return ok({ ...t.doc, awaiting_decision: t.awaitingDecision, runs: runs.slice(0, 5) }, `Read ${t.name}`);
      },
    },
    {
      name: 'read_task_run',
      description: 'A run step by step: prompt, the agent words, each tool call and result, the end.',
      input_schema: schema({ task: S, run: S, after_seq: { type: 'number' } }),
      run: async (input) => {
        const a = obj(input);
        let runId = str(a.run);
        if (!runId) {
          if (!str(a.task)) return fail('read_task_run needs a run id or a task');
          const t = findTask(await host.tasks(true), str(a.task));
          if (typeof t === 'string') return fail(t);
          const runs = (await host.taskRuns(t.id, 1)).map(obj);
          runId = str(runs[0]?.id ?? runs[0]?.run_id);
          if (!runId) return fail(`${t.name} has not run yet`);
        }
        const after = typeof a.after_seq === 'number' ? a.after_seq : undefined;
        return ok(await host.taskRun(runId, after), `Read run ${runId}`);
      },
    },
    {
      name: 'create_task',
      description: 'Create and switch on a task after checking it; nothing is saved when it could not run.',
      input_schema: schema({ ...TASK_FIELDS, kind: { type: 'string', enum: ['agent', 'shell', 'api'] }, scope: { type: 'string', enum: ['project', 'global'] } }, ['name', 'kind']),
      run: async (input) => {
        const fields = obj(input);
        const name = str(fields.name);
        if ((await host.tasks(true)).some((t) => t.id === name || t.name.toLowerCase() === name.toLowerCase())) return fail(`a task named "${name}" exists; change_task edits it`);
        const made = host.taskDocument(fields, null);
        if ('reasons' in made) return fail(JSON.stringify({ saved: false, reasons: made.reasons }), `${name}: not saved`);
        const doc = made.doc;
        await host.saveTask(doc, true);
        return ok({ created: doc.id, document: doc }, `Created ${name}`);
      },
    },
    {
      name: 'change_task',
      description: 'Edit, enable, disable, delete or run a task now. Delete and run now wait for the user on a card.',
      input_schema: schema({ task: S, change: { type: 'string', enum: ['edit', 'enable', 'disable', 'delete', 'run_now'] }, ...TASK_FIELDS }, ['task', 'change']),
      run: async (input) => {
        const a = obj(input);
        const t = findTask(await host.tasks(true), str(a.task));
        if (typeof t === 'string') return fail(t);
        if (t.awaitingDecision) return fail(`${t.name} is awaiting a decision in the Task Manager and cannot change until the user decides`);
        const change = str(a.change);
        const reason = str(a.reason);
        switch (change) {
          case 'enable':
          case 'disable':
            await host.changeTask(t.id, t.name, (stored) => ({ ...stored, enabled: change === 'enable' }), { check: false });
            return ok({ task: t.id, enabled: change === 'enable' }, `${change === 'enable' ? 'Switched on' : 'Switched off'} ${t.name}`);
          case 'edit': {
            const made = host.taskDocument(a, t.doc);
            if ('reasons' in made) return fail(JSON.stringify({ saved: false, reasons: made.reasons }), `${t.name}: not saved`);
            // the edit is made again over the copy the save goes over, so what changed since stands
            let doc = made.doc;
            await host.changeTask(
              t.id,
              t.name,
              (stored) => {
                const over = host.taskDocument(a, stored);
                if ('reasons' in over) throw new Error(JSON.stringify({ saved: false, reasons: over.reasons }));
                doc = over.doc;
                return doc;
              },
              { check: true },
            );
            return ok({ task: t.id, document: doc }, `Changed ${t.name}`);
          }
          case 'delete':
          case 'run_now':
            host.askUser({
              title: change === 'delete' ? `Delete the task “${t.name}”?` : `Run “${t.name}” now?`,
              text: reason || (change === 'delete' ? 'The agent asks to delete this task.' : 'The agent asks to run this task now.'),
              confirm: change === 'delete' ? 'Delete' : 'Run now',
              act: () => (change === 'delete' ? host.deleteTask(t.id) : host.runTask(t.id)),
            });
            return ok({ task: t.id, waiting: 'the user decides on the card; nothing happened yet' }, `Asked to ${change === 'delete' ? 'delete' : 'run'} ${t.name}`);
          default:
            return fail('change must be edit, enable, disable, delete or run_now');
        }
      },
    },
    {
      name: 'read_theme',
      description: 'The theme as it stands: name, light or dark, unsaved edits, colours, code colours, fonts, presence look, region CSS.',
      input_schema: schema({}),
      run: async () => ok(host.readTheme(), 'Read the theme'),
    },
    {
      name: 'propose_theme',
      description: 'Show a concept card of a theme (name, mood, 4 to 8 swatches) and stop for the user.',
      input_schema: schema(
        {
          name: S,
          mood: S,
          palette: { type: 'array', items: schema({ role: S, hex: S }, ['role', 'hex']), minItems: 4, maxItems: 8 },
          fonts: { type: 'object' },
          details: { type: 'array', items: S },
        },
        ['name', 'mood', 'palette'],
      ),
      run: async (input) => {
        const a = obj(input);
        const palette = Array.isArray(a.palette) ? a.palette.map(obj) : [];
        if (!str(a.name) || !str(a.mood)) return fail('propose_theme needs name and mood');
        if (palette.length < 4 || palette.length > 8) return fail('palette needs four to eight swatches');
        const bad = palette.find((p) => !str(p.role) || !/^#[0-9a-fA-F]{6}$/.test(str(p.hex)));
        if (bad) return fail('every swatch needs a role and a #rrggbb hex');
        host.proposeTheme(a);
        // the card is a question: nothing else happens in the page until the user answers it
        return { ...ok({ shown: true, waiting: 'stop here: the user answers the card, and their answer is the next line' }, `Showed the concept “${str(a.name)}”`), waitForUser: true };
      },
    },
    {
      name: 'apply_theme',
      description: 'Paint the theme as an unsaved draft the user can save or discard; answers what changed and a contrast check.',
      input_schema: schema({
        fresh: { type: 'boolean' },
        colors: { type: 'object', description: 'CSS variable (--name) to colour' },
        syntax: { type: 'object', description: `code colours: ${SYNTAX_COLOURS.join(', ')}` },
        fonts: { type: 'object', description: 'ui and code: CSS font families' },
        presence: S,
        region_css: { type: 'object' },
      }),
      run: async (input) => {
        const a = obj(input);
        const { fix } = themeEdits(a);
        if (fix.length) return fail(JSON.stringify({ painted: false, fix }), `Nothing was painted (${fix.length} to fix)`);
        const r = host.applyTheme(a);
        return ok(r, r.changed.length ? `Painted a draft: ${r.changed.length} change${r.changed.length === 1 ? '' : 's'}` : 'Nothing to change');
      },
    },
    {
      name: 'show_view',
      description: 'Draw a card of 1 to 8 blocks (stats, timeseries, bars, share, table, heatmap, meter); a wrong call draws nothing and answers what to fix.',
      input_schema: schema({ title: S, subtitle: S, blocks: { type: 'array', items: { type: 'object' }, description: '1 to 8 blocks' }, notes: { type: 'array', items: S, description: 'up to 4' } }, [
        'blocks',
      ]),
      run: async (input) => {
        const fix = checkView(input);
        if (fix.length) return fail(JSON.stringify({ drawn: false, fix }), `The card was not drawn (${fix.length} to fix)`);
        const report = host.showView(obj(input));
        return ok({ drawn: true, ...report }, str(obj(input).title) ? `Showed “${str(obj(input).title)}”` : 'Showed a card');
      },
    },
  ];
}
