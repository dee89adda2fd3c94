// The Studio agent's conversation in the page: one turn at a time, tool
// calls answered by the page tools, cards the user answers, and the memory
// pass after each turn.
import { createStore } from 'zustand/vanilla';
import { useStore } from 'zustand';
import { account } from '../../../platform/account';
import { memoryOn, privacyStore } from '../../../services/privacy';
import { vizede, type DaemonTask } from '../../../platform/vizede';
import { appStore, type SurfaceKind } from '../../../services/app';
import { openSurface, switchWorkspace } from '../../../services/actions';
import { focusSettings } from '../../../services/settingsSections';
import { selectedModel, modelsStore, pickModel, loadModels } from '../../../services/models/models';
import { serviceTurnFailure } from '../../../services/models/service';
import { snapshot, paintTheme } from '../../../services/theme/themeState';
import { SYNTAX_COLOURS, themeEdits } from '../../../services/theme/themeEdits';
import { saveNewTask, saveTaskChange, writeTask } from '../../../services/tasks/taskStore';
import { StaleTaskError } from '../../../services/tasks/form';
import { shapeMessages, checkPictures, type AgentEntry } from './shape';
import { MemoryLedgers } from './memory';
import { runCustomTurn, runDoorTurn, studioRefusal, unreachable, STUDIO_AGENT, TurnFailure, type Seat } from './turn';
import { seatFor } from './seat';
import { pageIo } from './io';
import { pageTools, type PageHost, type SettingInfo } from './tools/pageTools';
import { viewLayout } from './tools/view';
import { taskFromFields } from './tools/taskFields';
import { readTaskRunEvents, readTaskRuns } from '../../../platform/api/remoteService';
import { STUDIO_DOOR } from '../../../platform/api/paths';
import { preferenceSchema, savePreference, savePreferenceEntries, storedPreference, type PreferenceDefinition } from '../../../services/preferences';
import { takePreferences } from '../../../services/app';
import { entriesOf } from '../../../base/othersChanges';
import { logFailure } from '../../../services/failures';
import { sayAnswer } from '../../../services/speech/speak';
import { stopSpeaking } from '../../../services/speech/speech';

export { STUDIO_DOOR };
export const STUDIO_LABEL = STUDIO_AGENT.name;
const MEMORY_LABEL = "The Studio agent's memory";

export type StudioCard =
  | { kind: 'view'; args: Record<string, unknown> }
  | { kind: 'confirm'; title: string; text: string; confirm: string; state: 'asking' | 'working' | 'done' | 'declined' | 'failed'; note?: string }
  | { kind: 'theme'; input: Record<string, unknown>; answer?: string }
  | { kind: 'draft'; changed: string[]; state: 'open' | 'saved' | 'discarded'; note?: string };

export interface StudioItem extends AgentEntry {
  id: string;
  streaming?: boolean;
  card?: StudioCard;
  isError?: boolean;
}

interface StudioState {
  items: StudioItem[];
  busy: boolean;
}

export const studioStore = createStore<StudioState>(() => ({ items: [], busy: false }));
export const useStudio = <T>(select: (s: StudioState) => T): T => useStore(studioStore, select);

let seq = 0;
const newId = () => `s${Date.now().toString(36)}${(++seq).toString(36)}`;
const add = (item: Omit<StudioItem, 'id'>): string => {
  const id = newId();
  studioStore.setState((s) => ({ items: [...s.items, { ...item, id }] }));
  return id;
};
const patch = (id: string, change: (i: StudioItem) => Partial<StudioItem>) => studioStore.setState((s) => ({ items: s.items.map((i) => (i.id === id ? { ...i, ...change(i) } : i)) }));

const cardActions = new Map<string, () => Promise<void>>();

// ---- the page host -----------------------------------------------------------

// Settings places, and the theme's: its sections live in Settings' Theme group.
const SETTINGS_PLACE: Record<string, [section: string, tab?: string]> = {
  'settings.studio': ['Studio', 'General'],
  'settings.speech': ['Studio', 'Speech'],
  'settings.graph': ['Graph & Explorer'],
  'settings.keybindings': ['Keybindings'],
  'settings.privacy': ['Privacy'],
  'settings.project': ['Project'],
  'settings.plugins': ['Plugins'],
  'settings.models': ['Models', 'Providers'],
  'settings.models.custom': ['Models', 'Custom Models'],
  'settings.tools': ['Tools', 'Native Tools'],
  'settings.tools.custom': ['Tools', 'Custom Tools'],
  'settings.mcp': ['MCP Servers'],
  'settings.instructions': ['Instructions'],
  'theme.presets': ['Presets'],
  'theme.colours': ['Colours'],
  'theme.code': ['Code'],
  'theme.typography': ['Typography'],
  'theme.glass': ['Glass'],
  'theme.wallpaper': ['Wallpaper'],
  'theme.background': ['Background'],
  'theme.css': ['Section CSS'],
};

const SURFACE_OF: Record<string, SurfaceKind> = { tasks: 'tasks', projects: 'myAgents', agents: 'myAgents', memory: 'memory', composer: 'agent', monitor: 'monitor' };

type PrefSchema = PreferenceDefinition;

function isPrivacy(p: PrefSchema): boolean {
  return /privacy/i.test(p.category) || p.key.startsWith('privacy.');
}

function pendingDecision(t: DaemonTask): boolean {
  const cr = t.change_request as { status?: unknown } | null | undefined;
  return (!!cr && cr.status === 'pending') || (!!t.proposal && !t.archived_at && t.enabled === false);
}

function luminance(hex: string): number | null {
  const m = /^#?([0-9a-f]{6})$/i.exec(hex.trim());
  if (!m) return null;
  const n = parseInt(m[1], 16);
  const ch = [(n >> 16) & 255, (n >> 8) & 255, n & 255].map((c) => {
    const v = c / 255;
    return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * ch[0] + 0.7152 * ch[1] + 0.0722 * ch[2];
}

/** A custom property's value as the page paints it now. */
function liveVar(name: string): string {
  return getComputedStyle(document.documentElement).getPropertyValue(name).trim();
}

export function contrastRatio(a: string, b: string): number | null {
  const x = luminance(a),
    y = luminance(b);
  if (x === null || y === null) return null;
  return Math.round(((Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05)) * 100) / 100;
}

let savedPrefs: Record<string, unknown> | null = null;

// What the open theme draft changed itself, by preference: its colours and its regions' sheets
// (entries over the look as it was before the draft) and its presence. Saved, these go over the
// look as stored then; another window may have changed it while the draft was shown here.
const DRAFT_ENTRY_KEYS = ['theme.overrides', 'theme.sectionCss'] as const;
let draft: Record<string, unknown> = {};

// The picked model is a choice setting too: its choices are the user's connected models.
const PRIMARY_MODEL = 'models.primary';
const modelChoiceId = (m: { provider: string; id: string }) => `${m.provider}/${m.id}`;

const host: PageHost = {
  openPlace(place) {
    const inSettings = SETTINGS_PLACE[place];
    if (inSettings) {
      focusSettings(inSettings[0], inSettings[1] ?? null);
      return openSurface('settings');
    }
    const surface = SURFACE_OF[place];
    if (surface) return openSurface(surface);
    // the image studio is the Media workspace
    if (place === 'image-studio') switchWorkspace('media');
  },
  async settings() {
    // a failed read leaves the list marked failed; loadModels itself never throws
    if (modelsStore.getState().status === 'idle') await loadModels();
    const schema = await preferenceSchema();
    const prefs = appStore.getState().preferences ?? {};
    const privacy = privacyStore.getState();
    const list: SettingInfo[] = schema.map((p) => ({
      key: p.key,
      name: p.label,
      place: `Settings → ${p.category}`,
      about: p.description,
      value: prefs[p.key] ?? p.default,
      takes: p.pref_type.type === 'select' ? 'choice' : p.pref_type.type === 'string' ? 'text' : (p.pref_type.type as SettingInfo['takes']),
      ...(p.pref_type.min !== undefined ? { min: p.pref_type.min } : {}),
      ...(p.pref_type.max !== undefined ? { max: p.pref_type.max } : {}),
      ...(p.pref_type.options ? { choices: p.pref_type.options.map((o) => ({ id: o, name: o, origin: 'built in' })) } : {}),
      ...(isPrivacy(p) ? { locked: true } : {}),
    }));
    const picked = selectedModel();
    list.push(
      {
        key: PRIMARY_MODEL,
        name: 'Model',
        place: 'the model picker of the agent panel',
        about: 'The model new turns run on.',
        value: picked ? modelChoiceId(picked) : null,
        takes: 'choice',
        choices: modelsStore.getState().list.map((m) => ({ id: modelChoiceId(m), name: m.label ?? m.id, origin: m.provider === 'claude_code' ? 'Claude Code on this machine' : m.provider })),
      },
      { key: 'privacy.local_only', name: 'Keep everything local', place: 'Settings → Privacy', about: 'Nothing leaves this machine.', value: privacy.localOnly, takes: 'boolean', locked: true },
      {
        key: 'privacy.memory',
        name: 'Studio memory',
        place: 'Settings → Privacy',
        about: 'The Studio agent remembers across conversations.',
        value: privacy.quorvane_memory,
        takes: 'boolean',
        locked: true,
      },
    );
    return list;
  },
  async writeSetting(key, value) {
    if (key === PRIMARY_MODEL) {
      const model = modelsStore.getState().list.find((m) => modelChoiceId(m) === value);
      if (!model) throw new Error(`${String(value)} is not one of the models`);
      return pickModel(model);
    }
    await savePreference(key, value);
  },
  async tasks(all) {
    const project = appStore.getState().project?.path ?? null;
    const tasks = await vizede.tasks();
    return tasks
      .filter((t) => {
        if (all) return true;
        const p = (t.scope as { project?: unknown } | undefined)?.project;
        return !p || p === project;
      })
      .map((t) => ({ id: t.id, name: typeof t.name === 'string' && t.name ? t.name : t.id, doc: t as Record<string, unknown>, awaitingDecision: pendingDecision(t) }));
  },
  // the daemon's checks and the id's last look, as for a task made in the Task Manager
  async saveTask(doc) {
    await saveNewTask(doc);
  },
  async changeTask(id, name, change, { check }) {
    try {
      await saveTaskChange(id, name, change, { check, retry: true });
    } catch (error) {
      // the agent gets the daemon's own words: it can read the task again and act on them
      if (error instanceof StaleTaskError) throw new Error(error.refusal);
      throw error;
    }
  },
  async deleteTask(id) {
    await writeTask(() => vizede.remove(id));
  },
  async runTask(id) {
    await writeTask(() => vizede.fire(id, { initiator: account.userId() ?? 'studio' }));
  },
  // Runs are kept by the account's remote service, not the local daemon.
  async taskRuns(id, limit) {
    const answer = await readTaskRuns(id, limit);
    return Array.isArray(answer) ? answer : (answer?.runs ?? []);
  },
  async taskRun(runId, afterSeq) {
    const answer = await readTaskRunEvents(runId, afterSeq ?? -1);
    return { run: runId, events: answer?.events ?? [] };
  },
  askUser(card) {
    const id = add({ role: 'assistant', text: '', card: { kind: 'confirm', title: card.title, text: card.text, confirm: card.confirm, state: 'asking' } });
    cardActions.set(id, card.act);
  },
  taskDocument: (fields, stored) => taskFromFields(fields, stored, appStore.getState().project?.path ?? null),
  readTheme() {
    const s = snapshot();
    const vars = { ...s.presetVars, ...s.overrides };
    const bg = vars['--theme-bg'] ?? vars['--theme-panel'] ?? '';
    return {
      name: s.label,
      look: (luminance(bg) ?? 0) > 0.5 ? 'light' : 'dark',
      unsaved_edits: savedPrefs !== null,
      colors: Object.fromEntries(Object.entries(vars).map(([k, v]) => [k, liveVar(k) || v])),
      syntax_theme: s.syntaxTheme,
      code_colours: Object.fromEntries(SYNTAX_COLOURS.map((n) => [n, liveVar(`--code-${n}`)])),
      fonts: { ui: liveVar('--font-ui'), code: liveVar('--font-mono'), editor: s.editorFont },
      presence: s.presence,
      region_css: s.sectionCss,
    };
  },
  proposeTheme(input) {
    add({ role: 'assistant', text: '', card: { kind: 'theme', input } });
  },
  applyTheme(input) {
    const state = appStore.getState();
    savedPrefs ??= { ...(state.preferences ?? {}) };
    const base = input.fresh === true ? savedPrefs : (state.preferences ?? {});
    if (input.fresh === true) draft = {};
    const overrides: Record<string, string> = { ...((base['theme.overrides'] as Record<string, string>) ?? {}) };
    const changed: string[] = [];
    const vars = themeEdits(input).vars;
    for (const [k, v] of Object.entries(vars)) {
      if (overrides[k] !== v) changed.push(k);
      overrides[k] = v;
    }
    const next: Record<string, unknown> = { 'theme.overrides': overrides };
    draft['theme.overrides'] = { ...entriesOf(draft['theme.overrides']), ...vars };
    if (typeof input.presence === 'string') {
      next['theme.presence'] = input.presence;
      draft['theme.presence'] = input.presence;
      changed.push('presence');
    }
    if (input.region_css && typeof input.region_css === 'object') {
      next['theme.sectionCss'] = { ...((base['theme.sectionCss'] as object) ?? {}), ...(input.region_css as object) };
      draft['theme.sectionCss'] = { ...entriesOf(draft['theme.sectionCss']), ...(input.region_css as object) };
      changed.push('region_css');
    } else if (input.fresh === true) next['theme.sectionCss'] = base['theme.sectionCss'];
    if (input.fresh === true && typeof input.presence !== 'string') next['theme.presence'] = base['theme.presence'];
    takePreferences(next);
    paintTheme();
    const bg = liveVar('--theme-bg') || liveVar('--theme-panel') || '#000000';
    const contrast: Record<string, number | null> = {};
    for (const k of ['--theme-text', '--theme-text-muted', '--theme-accent', ...SYNTAX_COLOURS.map((n) => `--code-${n}`)]) {
      const value = liveVar(k);
      if (value) contrast[k] = contrastRatio(value, bg);
    }
    studioStore.setState((s) => ({ items: s.items.map((i) => (i.card?.kind === 'draft' && i.card.state === 'open' ? { ...i, card: { ...i.card, state: 'discarded' as const } } : i)) }));
    add({ role: 'assistant', text: '', card: { kind: 'draft', changed, state: 'open' } });
    return { changed, contrast: { against: bg, ratios: contrast, readable: Object.values(contrast).every((r) => r === null || r >= 4.5) } };
  },
  showView(args) {
    add({ role: 'assistant', text: '', card: { kind: 'view', args } });
    const { colours, cut } = viewLayout(args);
    const resolve = (c: string) => /^var\((--[\w-]+)\)$/.exec(c)?.[1] ?? null;
    const colourOf = Object.fromEntries([...colours.map].map(([label, c]) => [label, resolve(c) ? liveVar(resolve(c)!) || c : c]));
    const list = document.querySelector<HTMLElement>('[aria-label="Studio agent conversation"]');
    const small = contrastRatio(liveVar('--theme-text-muted'), liveVar('--theme-panel-raised') || liveVar('--theme-bg'));
    return {
      width: Math.round(list?.clientWidth ?? 0),
      colours: colourOf,
      small_text: { contrast: small, readable: small === null || small >= 4.5 },
      cut,
    };
  },
};

/** Saves or drops the theme draft the agent painted. */
export async function settleDraft(id: string, keep: boolean): Promise<void> {
  const before = savedPrefs ?? {};
  const own = draft;
  if (keep) {
    try {
      for (const key of DRAFT_ENTRY_KEYS) {
        const entries = entriesOf(own[key]);
        if (Object.keys(entries).length) await savePreferenceEntries(key, { ...entriesOf(before[key]), ...entries }, entriesOf(before[key]));
      }
      if (typeof own['theme.presence'] === 'string') await savePreference('theme.presence', own['theme.presence']);
    } catch (e) {
      // the draft stays open, painted, to be saved again or discarded
      const note = `Not saved: ${e instanceof Error ? e.message : String(e)}`;
      patch(id, (i) => ({ card: i.card?.kind === 'draft' ? { ...i.card, note } : i.card }));
      return;
    }
  } else if (savedPrefs) {
    // nothing of the draft was written: the look goes back to what is stored now
    const keys = [...DRAFT_ENTRY_KEYS, 'theme.presence'];
    // (a read that fails leaves that preference as it was before the draft)
    const stored = await Promise.all(keys.map((key) => storedPreference(key).catch(() => before[key] ?? null)));
    takePreferences(Object.fromEntries(keys.map((key, i) => [key, stored[i]])));
    paintTheme();
  }
  savedPrefs = null;
  draft = {};
  patch(id, (i) => ({ card: i.card?.kind === 'draft' ? { ...i.card, state: keep ? 'saved' : 'discarded', note: undefined } : i.card }));
}

/** The user's answer on a confirm card; nothing happens without their yes. */
export async function answerCard(id: string, yes: boolean): Promise<void> {
  const act = cardActions.get(id);
  cardActions.delete(id);
  const setState = (state: 'working' | 'done' | 'declined' | 'failed', note?: string) => patch(id, (i) => ({ card: i.card?.kind === 'confirm' ? { ...i.card, state, note } : i.card }));
  if (!yes || !act) return setState('declined');
  setState('working');
  try {
    await act();
    setState('done');
  } catch (e) {
    setState('failed', e instanceof Error ? e.message : String(e));
  }
}

export const studioPageTools = pageTools(host);

// ---- turns -------------------------------------------------------------------

let controller: AbortController | null = null;

const ledgers = new MemoryLedgers({
  memoryOn,
  seat: async () => {
    const seat = seatFor(MEMORY_LABEL, selectedModel(), modelsStore.getState());
    if (typeof seat === 'string') return seat;
    return { custom_model: 'custom_model' in seat ? seat.custom_model : null };
  },
  sleep: async (body) => {
    const res = await pageIo.remote(`${STUDIO_DOOR}/sleep`, body, AbortSignal.timeout(60_000));
    if (!res.ok) throw new Error(`the memory pass answered ${res.status}`);
    return (await res.json().catch(() => ({}))) as { held?: boolean };
  },
  warn: (text) => console.warn(text),
});

const entries = (): AgentEntry[] =>
  studioStore
    .getState()
    .items.filter((i) => !i.card || i.card.kind === 'theme')
    .map((i) => (i.card?.kind === 'theme' ? { role: 'assistant', text: '', action: { tool: 'propose_theme', text: 'showed a concept', input: i.card.input } } : i));

/** Sends the user's line; answers why it was not sent, or null. */
export function sendStudio(text: string, images: string[] = []): string | null {
  const line = text.trim();
  if (!line && images.length === 0) return null;
  if (studioStore.getState().busy) return 'The Studio agent is still answering. Stop it or wait for it to finish.';
  const pictures = checkPictures(images);
  if (pictures) return `The pictures were not sent: ${pictures}.`;
  const seat = seatFor(STUDIO_LABEL, selectedModel(), modelsStore.getState(), { tools: true });
  if (typeof seat === 'string') return seat;
  add({ role: 'user', text: line, images });
  void runStudioTurn(seat);
  return null;
}

/** The user's answer to a theme concept card: it goes as their next line. */
export function answerConcept(id: string, answer: string): string | null {
  const refusal = sendStudio(answer);
  if (!refusal) patch(id, (i) => ({ card: i.card?.kind === 'theme' ? { ...i.card, answer } : i.card }));
  return refusal;
}

async function runStudioTurn(seat: Seat): Promise<void> {
  // what was still being said of the last answer stops for the next
  stopSpeaking('studio');
  controller = new AbortController();
  const signal = controller.signal;
  studioStore.setState({ busy: true });
  const lines = shapeMessages(entries());
  let answer: string | null = null;
  // what the turn says, for reading it aloud
  let said = '';
  let failed = false;
  const view = {
    text: (delta: string) => {
      said += delta;
      if (answer === null) answer = add({ role: 'assistant', text: '', streaming: true });
      const id = answer;
      patch(id, (i) => ({ text: i.text + delta }));
    },
    tool: (name: string, summary: string, isError: boolean) => {
      said += '\n\n';
      if (answer) patch(answer, () => ({ streaming: false }));
      answer = null;
      add({ role: 'assistant', text: '', action: { tool: name, text: summary }, isError });
    },
  };
  try {
    if ('runner' in seat) {
      await runDoorTurn({ door: { path: STUDIO_DOOR, kit: 'studio', refusal: studioRefusal }, seat: seat.runner, lines, pageTools: studioPageTools, io: pageIo, view, signal, agent: STUDIO_AGENT });
    } else {
      await runCustomTurn({ path: STUDIO_DOOR, customModel: seat.custom_model, lines, pageTools: studioPageTools, io: pageIo, view, signal, agent: STUDIO_AGENT });
    }
  } catch (e) {
    failed = true;
    if (!signal.aborted) {
      const reason = e instanceof TurnFailure ? e.message : unreachable(STUDIO_AGENT, e);
      add({ role: 'assistant', text: 'runner' in seat ? reason : serviceTurnFailure(reason), error: true });
    }
  } finally {
    if (answer) patch(answer, () => ({ streaming: false }));
    // A stopped turn already let go; the turn sent after it is not this one's to end.
    if (controller?.signal === signal) {
      controller = null;
      studioStore.setState({ busy: false });
    }
  }
  if (signal.aborted) return;
  void ledgers.pass('studio', entries()).catch(logFailure('studio agent: a memory pass failed'));
  if (!failed) void sayAnswer(said.trim(), 'studio');
}

export function stopStudio(): void {
  stopSpeaking('studio');
  controller?.abort();
  controller = null;
  studioStore.setState((s) => ({ busy: false, items: s.items.map((i) => (i.streaming ? { ...i, streaming: false } : i)) }));
}

/** A fresh conversation: the old one gets a forced memory pass first. */
export function newStudioConversation(): void {
  stopStudio();
  const old = entries();
  if (old.length) void ledgers.restart('studio', old).catch(logFailure("studio agent: the old conversation's memory pass failed"));
  cardActions.clear();
  studioStore.setState({ items: [], busy: false });
}
