// Conversations of the agent panel and their turns: one open stream per
// conversation, its events folded into the conversation's items, the answers
// the page sends while a turn runs (permissions, steering), and the saving of
// every conversation: its prompt when sent, its steps as they land and the
// whole when the turn ends, so that it lasts past a reload (a turn that never
// ended is kept, marked as cut short).
import { api } from '../../platform/http';
import { on } from '../../platform/bus';
import { scoped } from '../../platform/api/conversations';
import { privacyStore } from '../../services/privacy';
import { sharedRemoteId } from '../../services/project';
import { appStore, setPanel } from '../../services/app';
import { TurnStreamReader } from './stream';
import { SubAgentRecorder } from './subAgents';
import { CUSTOM_PROVIDER, customModelBinding, modelRefusal, modelsStore, selectedModel, type ModelChoice } from '../../services/models/models';
import { isRunner } from '../../services/models/choice';
import { pictureData } from './studio/shape';
import { preludeContext } from '../../services/plugins/lending';
import { disabledNativeToolsForTurn } from '../../services/nativeSwitches';
import { CUT_SHORT, emptyConversation, SERVER_STOPPED, type Conversation, type Item, type StoredBase } from './items';
import {
  addConversation,
  addItem,
  agentStore,
  announceDeleted,
  bumpRevision,
  conversation,
  dropConversation,
  newId,
  onDeletedElsewhere,
  onSaved,
  ownProject,
  turnProject,
  patchItem,
  showConversation,
  update,
} from './store';
import { closeCard, showCard } from '../../services/cards';
import { composerDraft, keepComposerDraft } from './composerDrafts';
import { closeQuestions, endRun, handleEvent, type TurnContext } from './events';
import { probeServer, unanswered } from '../../services/serverReach';
import { readWithRetries } from '../../base/retry';
import { chatTools, endJobs, PAGE_TOOLS, turnCustomTools, turnMcpTools } from './pageTools';
import { mergeStored, messageIdOf, runningMark, savedRecord, turnHistory } from './record';
import { SaveLine } from './saveLine';
import { forgetLeft, isLeftTurnKey, leaveBehind, takeLeft } from './leftTurns';
import { deletePluginChat, deleteConversation, loadConversation, loadPluginChat, pluginChatStaleAgainst, readStored, saveConversation, savePluginChat, staleAgainst, type Place } from './library';
import * as claude from '../../platform/api/claude';
import { logFailure, logOnce, showFailure } from '../../services/failures';
import { sayAnswer } from '../../services/speech/speak';
import { stopSpeaking } from '../../services/speech/speech';
import { lifecycleRunAddress } from '../../platform/api/remoteService';
import { postTurn } from '../../platform/turns';
import { applyUserTexts, readUserTexts } from './userTexts';
import { answerHere, PAGE_CHANNEL } from './pageQuestions';

export type { Item, Conversation } from './items';
export { agentStore, useAgent } from './store';
export { PAGE_TOOLS } from './pageTools';

/**
 * Opens a new conversation's tab. A project's conversation belongs to the
 * project open as it is begun: its turns run there and it is kept there,
 * also when another project is open by its first line.
 */
export function newConversation(home = false, title = 'New conversation'): string {
  const id = newId();
  const root = home ? undefined : appStore.getState().project?.path;
  const c: Conversation = { ...emptyConversation(id, title, Date.now()), ...(home ? { home } : {}), ...(root ? { root } : {}) };
  addConversation(c);
  return id;
}

/** A plugin's assistant chat: a new conversation under its title, the plugin's text in the composer and its pictures attached. */
export function openChatWith(title: string, draft: string, pictures: { name: string; image: string }[], plugin?: string): string {
  const id = newConversation(false, title);
  update(id, () => ({ draft, pictures, titled: true, ...(plugin ? { plugin } : {}) }));
  if (!appStore.getState().panels.agent) setPanel('agent', true);
  return id;
}

/** Takes the conversation's handed-over draft (once). */
export function takeDraft(id: string): string | null {
  const draft = conversation(id)?.draft;
  if (draft === undefined) return null;
  update(id, () => ({ draft: undefined }));
  return draft;
}

export function dropPicture(id: string, name: string): void {
  update(id, (c) => ({ pictures: (c.pictures ?? []).filter((p) => p.name !== name) }));
}

// ---- keeping ----------------------------------------------------------------

/** What a save of the conversation goes with: as it is then (`live`, else `snapshot` once the tab is gone), or as `snapshot` holds it. */
interface SaveAsk {
  snapshot?: Conversation;
  live: boolean;
  keepalive: boolean;
}

const saving = new Map<string, SaveLine<SaveAsk>>();

// Conversations being deleted: no save of theirs goes any more, nor the
// merge-and-save-again of one refused because the delete came first, which
// would store the deleted conversation anew.
const deleting = new Set<string>();

// Conversations deleted, by this window or another: nothing of them is saved
// again (a save would store them anew), and a tab of one here closes.
const gone = new Set<string>();

/** A save found the conversation deleted in another window since this one read it. */
class DeletedElsewhere extends Error {
  constructor(title: string) {
    super(`"${title}" was deleted in another window`);
  }
}

/**
 * Another window deleted the conversation: its tab here closes (a turn it
 * runs stops), nothing of it is saved again, and the user is told why it went.
 * What was being written in it, and the lines sent there that no save of it
 * stored, go into the message box in front then (before what is written
 * there), not away with the tab.
 */
function deletedElsewhere(id: string): void {
  if (gone.has(id) || deleting.has(id)) return;
  gone.add(id);
  const tab = conversation(id);
  if (!tab) return;
  // the lines sent here that no save of it stored, and what is written and not sent yet
  const stored = new Set(tab.stored?.ids ?? []);
  const unsaved = tab.items.filter((i): i is Extract<Item, { kind: 'user' }> => i.kind === 'user' && !stored.has(messageIdOf(id, i) ?? ''));
  const written = [...unsaved.map((i) => i.text), composerDraft(id)].filter((t) => t.trim()).join('\n\n');
  keepComposerDraft(id, '');
  closeConversation(id);
  const kept = written.trim() !== '';
  if (kept) {
    const front = agentStore.getState().active;
    const text = [written, composerDraft(front)].filter((t) => t.trim()).join('\n\n');
    // the composer of no conversation reads its draft as it comes to show; a tab's takes it handed over
    if (front === null) keepComposerDraft(null, text);
    else update(front, () => ({ draft: text }));
  }
  showCard({
    key: `conversation-deleted-${id}`,
    tone: 'warning',
    title: `“${tab.title}” was deleted in another window`,
    text: `Its tab here was closed; nothing more of it is saved.${kept ? ' What you were writing in it is in the message box.' : ''}`,
  });
}
onDeletedElsewhere(deletedElsewhere);

// Per conversation being read again: the newest revision heard of meanwhile.
const rereading = new Map<string, number>();

/**
 * A save of a conversation open here, at `revision`: when this tab has not
 * read or saved that revision (another window's save), what is stored is
 * merged into it as a stale save merges it, so the other window's turns show
 * here as they come. The tab's own lines not yet saved stay, and so do its
 * draft and its place in the list. One read runs at a time per conversation,
 * after this window's own save under way; a save heard of meanwhile is read
 * once more after it.
 */
async function savedElsewhere(id: string, revision: number): Promise<void> {
  const heard = rereading.get(id);
  if (heard !== undefined) {
    rereading.set(id, Math.max(heard, revision));
    return;
  }
  const behind = (wanted: number) => {
    const tab = conversation(id);
    const read = tab?.stored?.revision;
    return tab && read !== undefined && !gone.has(id) && !deleting.has(id) && read < wanted ? tab : null;
  };
  if (!behind(revision)) return;
  rereading.set(id, revision);
  try {
    for (let wanted = revision; ;) {
      // the save may be this window's own, still waiting for its answer
      await saving.get(id)?.settled();
      const tab = behind(wanted);
      if (!tab) return;
      const theirs = await readStored(tab);
      const at = typeof theirs.revision === 'number' ? theirs.revision : 0;
      // a save of this window's that landed meanwhile is newer than what was read
      update(id, (x) => (x.stored && at > x.stored.revision && !gone.has(id) ? mergeStored(x, theirs) : {}));
      const newer = rereading.get(id) ?? 0;
      if (newer <= wanted || newer <= at) return;
      wanted = newer;
    }
  } catch (error) {
    // the tab takes the other window's turns in at its next save, as a stale save does
    logOnce("a conversation saved in another window was not read again; this window's next save takes it in", error);
  } finally {
    rereading.delete(id);
  }
}
onSaved((id, revision) => void savedElsewhere(id, revision));

/**
 * How long a turn another window runs shows as running after its last save
 * came in: its steps are saved about once a second as they come. Its saves
 * stopped (that window went away mid-turn, or lost the server) it reads as
 * cut short, as its last save says.
 */
const RUNNING_ELSEWHERE_MS = 20_000;
const elsewhereEnds = new Map<string, ReturnType<typeof setTimeout>>();

/** Whether the tab shows another window's turn as running: its read ends with a running turn's mark, taken in at `since`. */
function followElsewhere(id: string, since: number): void {
  const timer = elsewhereEnds.get(id);
  if (timer) clearTimeout(timer);
  elsewhereEnds.delete(id);
  const c = conversation(id);
  if (!c) return;
  const left = since + RUNNING_ELSEWHERE_MS - Date.now();
  const running = !c.busy && left > 0 && runningMark(c) !== null;
  if (running !== (c.elsewhere === true)) update(id, () => ({ elsewhere: running }));
  if (running)
    elsewhereEnds.set(
      id,
      setTimeout(() => {
        elsewhereEnds.delete(id);
        update(id, () => ({ elsewhere: false }));
      }, left),
    );
}

// Each newer mark a tab takes in (another window's save read here) counts from when it came; a
// tab read anew (reopened, opened from the list) counts from the save that made its mark.
agentStore.subscribe((now, before) => {
  if (now.conversations === before.conversations) return;
  const was = new Map(before.conversations.map((c) => [c.id, c]));
  for (const c of now.conversations) {
    const old = was.get(c.id);
    if (old && old.items === c.items && old.busy === c.busy) continue;
    const mark = runningMark(c);
    if (!mark && !c.elsewhere) continue;
    if (old && mark && old.busy === c.busy && runningMark(old) === mark) continue;
    followElsewhere(c.id, old ? Date.now() : Math.min(mark?.at ?? 0, Date.now()));
  }
});
// The saves made while the event stream was down went unheard: each open tab is read once.
on('server:reconnected', () => {
  for (const c of agentStore.getState().conversations) if (c.stored) void savedElsewhere(c.id, c.stored.revision + 1);
});

/** Conversations are kept inside the open project (the companion's in its own folder); without one they last as long as the page. */
export const keptHere = (c?: Pick<Conversation, 'place'>): boolean => c?.place === 'companion' || appStore.getState().project !== null;

/**
 * A project's conversation without a project of its own (begun with none
 * open) is kept, at its first save, with the project open then (the tab
 * remembers it, unless the save is not the tab's), so that its later saves
 * go there whichever project is open by then.
 */
function rooted(id: string, c: Conversation, tab: boolean): Conversation {
  const root = appStore.getState().project?.path;
  if (c.root || c.plugin || c.place === 'companion' || !root) return c;
  if (tab) update(id, (x) => (x.root ? {} : { root }));
  return { ...c, root };
}

/** How often a save refused as stale is merged and sent again before it gives up. */
const MERGES = 5;

/**
 * Saves the conversation (a project's, the companion's or a plugin's chat)
 * whole at the revision it was read at. When another window saved it in
 * between, the stored one is merged in (into the open tab too, unless the
 * save is not the tab's: `tab` false) and the save goes again. Answers what
 * was saved and where it stands with the store.
 */
async function saveMerging(id: string, first: Conversation, live: boolean, now: number, options: { keepalive?: boolean }, tab = true): Promise<{ saved: Conversation; stored: StoredBase }> {
  let c = rooted(id, first, tab);
  for (let round = 0; ; round++) {
    try {
      if (c.plugin) {
        const stored = await savePluginChat({ ...c, plugin: c.plugin }, now);
        if (tab) update(id, () => ({ stored }));
        return { saved: c, stored };
      }
      const saved = await saveConversation(c, now, options);
      if (tab) update(id, (x) => ({ sessionNumber: saved.sessionNumber ?? x.sessionNumber ?? null, updatedAt: now, stored: saved.stored }));
      return { saved: c, stored: saved.stored };
    } catch (error) {
      const theirs = c.plugin ? pluginChatStaleAgainst(id, error) : staleAgainst(error);
      if (theirs === undefined || deleting.has(id)) throw error;
      // Nothing stored of one this window had read or saved: another window deleted it (a window
      // that did not hear of it learns it here), and a save at revision 0 would store it anew.
      if (theirs === null && (c.stored?.revision ?? 0) > 0) {
        deletedElsewhere(id);
        throw new DeletedElsewhere(c.title);
      }
      if (round + 1 >= MERGES) throw error;
      if (tab) update(id, (x) => mergeStored(x, theirs));
      // A live save sends the tab as it is now (with what it gained meanwhile); a snapshot stays one.
      c = live ? (conversation(id) ?? mergeStored(c, theirs)) : mergeStored(c, theirs);
    }
  }
}

/** One save of the conversation whole: as it is now (`live`, else as `snapshot` holds it, when it is gone by then), or as `snapshot` holds it. */
async function saveOnce(id: string, snapshot: Conversation | undefined, live: boolean, options: { keepalive?: boolean }): Promise<void> {
  const c = (live ? conversation(id) : undefined) ?? snapshot;
  if (!c || !c.items.some((i) => i.kind === 'user') || deleting.has(id) || gone.has(id)) return;
  const now = Date.now();
  try {
    if (!c.plugin && !keptHere(c)) return;
    // A save that got no answer (a cut connection, a time-out) goes again: it may be the
    // turn's last, which nothing would send again. One that did land meanwhile is merged.
    await readWithRetries(() => saveMerging(id, (live ? conversation(id) : undefined) ?? c, live, now, options), {
      retryable: unanswered,
      superseded: () => deleting.has(id) || gone.has(id),
    });
    closeCard(unsavedCard(id));
    // the lists read again after a turn's end, not after each of its step saves
    if (!c.busy || typeof c.sessionNumber !== 'number') bumpRevision();
  } catch (error) {
    if (deleting.has(id) || gone.has(id)) return;
    // Told, not only logged: what the server refused is in this window only, and Retry saves it
    // whole again (as the tab holds it then, or as it was when its tab is gone).
    showFailure(unsavedCard(id), `“${c.title}” was not saved`, error, () => void persist(id, live && conversation(id) ? undefined : c));
  }
}

const unsavedCard = (id: string) => `conversation-unsaved-${id}`;

/**
 * Saves the conversation whole (as it is then, or as `snapshot` holds it).
 * One save of a conversation is under way at a time; one asked for meanwhile
 * waits behind it, and a newer one takes the waiting one's place (every save
 * is whole, so the newest state is all that needs to go).
 */
export function persist(id: string, snapshot?: Conversation, options: { keepalive?: boolean } = {}): Promise<void> {
  let line = saving.get(id);
  if (!line) {
    line = new SaveLine<SaveAsk>(
      (ask) => saveOnce(id, ask.snapshot, ask.live, ask.keepalive ? { keepalive: true } : {}),
      // a snapshot stands in for the tab once the tab is gone
      (waiting, newer) => ({ snapshot: newer.snapshot ?? waiting.snapshot, live: newer.live, keepalive: waiting.keepalive || newer.keepalive }),
    );
    saving.set(id, line);
  }
  return line.ask({ snapshot, live: snapshot === undefined, keepalive: options.keepalive === true });
}

/**
 * The saves of a running turn's steps: at most one a second, and never
 * sooner after the last one than four times what it took, so that a long
 * conversation (saved whole each time) costs no more than a short one.
 */
class StepSaves {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private lastStart = 0;
  private lastEnd = 0;
  private lastMs = 0;

  constructor(private readonly save: () => Promise<void>) {}

  soon(): void {
    if (this.timer) return;
    const due = Math.max(this.lastStart + 1000, this.lastEnd + 4 * this.lastMs);
    this.timer = setTimeout(
      () => {
        this.timer = null;
        void this.now();
      },
      Math.max(0, due - Date.now()),
    );
  }

  async now(): Promise<void> {
    this.cancel();
    const start = Date.now();
    this.lastStart = start;
    await this.save();
    this.lastEnd = Date.now();
    this.lastMs = this.lastEnd - start;
  }

  cancel(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }
}

const stepSaves = new Map<string, StepSaves>();

function stepSavesOf(id: string): StepSaves {
  let saves = stepSaves.get(id);
  if (!saves) {
    saves = new StepSaves(() => persist(id));
    stepSaves.set(id, saves);
  }
  return saves;
}

/** The turn's end: no step save is due any more, the save that follows holds it whole. */
function endStepSaves(id: string): void {
  stepSaves.get(id)?.cancel();
  stepSaves.delete(id);
}

// The page goes away (a reload, a closed window): every running turn is
// saved once more as it is, with its mark, and a stream that breaks from now
// on is the page's leaving, not a failure of the turn.
let leaving = false;
if (typeof window !== 'undefined') {
  window.addEventListener('pagehide', () => {
    leaving = true;
    for (const c of agentStore.getState().conversations) {
      if (!c.busy) continue;
      endStepSaves(c.id);
      if (!c.plugin && !keptHere(c)) continue;
      const now = Date.now();
      // the answer to this save comes after the page is gone: were it refused as stale, the next page merges what is left
      leaveBehind(c, appStore.getState().project?.path ?? null, now);
      // straight away: the chain of saves does not run on once the page is gone
      if (!c.plugin) void saveConversation(c, now, { keepalive: true }).catch(logFailure('the running turn was not saved as the page went away'));
    }
  });
  window.addEventListener('pageshow', (e) => {
    if (!e.persisted) return;
    leaving = false;
    forgetLeft(agentStore.getState().conversations.map((c) => c.id));
  });
  // another window of the studio went away mid-turn
  window.addEventListener('storage', (e) => {
    if (e.storageArea === localStorage && isLeftTurnKey(e.key) && e.newValue !== null) void saveLeftTurns([e.key]);
  });
}

/**
 * Saves the running turns that pages gone away left behind (all of them, or
 * those under `keys`) onto what is stored now, through the merge a stale save
 * takes, into the open tab too when it is open here.
 */
export async function saveLeftTurns(keys?: string[]): Promise<void> {
  const left = takeLeft(appStore.getState().project?.path ?? null, keys);
  for (const c of left) {
    try {
      const now = Date.now();
      const { saved, stored } = await saveMerging(c.id, c, false, now, {}, false);
      // A tab of it open here takes the left turn in as another window's save, so its own next save keeps it;
      // its window went away, so the turn reads as cut short.
      if (conversation(c.id)) {
        update(c.id, (x) => mergeStored(x, { ...savedRecord(saved, now), id: c.id, revision: stored.revision }));
        followElsewhere(c.id, 0);
      }
    } catch (error) {
      if (error instanceof DeletedElsewhere) continue;
      logFailure(`the cut turn of "${c.title}" left by a closed window was not saved`)(error);
    }
  }
  if (left.length) bumpRevision();
}

/** Whether the studio's server still answers (a turn's stream from it broke). */
async function serverAnswers(): Promise<boolean> {
  return (await probeServer(4000)) !== 'silent';
}

/** Opens a stored conversation as a tab (or brings its tab forward). */
export async function openStored(id: string, plugin?: string, place?: Place): Promise<void> {
  if (conversation(id)) {
    showConversation(id);
    return;
  }
  addConversation(plugin ? await loadPluginChat(plugin, id) : await loadConversation(id, place));
}

/**
 * Removes a stored conversation (its tab too, ending a turn it runs). The
 * save under way goes first, so that it cannot land after the delete; no
 * save of it goes from then on. A delete that fails saves the tab as it was.
 */
export async function forget(id: string, plugin?: string, place?: Place): Promise<void> {
  const tab = conversation(id);
  deleting.add(id);
  if (tab) closeConversation(id);
  try {
    await saving.get(id)?.settled();
    await (plugin ? deletePluginChat(plugin, id) : deleteConversation(id, place));
  } catch (error) {
    deleting.delete(id);
    if (tab?.busy) void persist(id, { ...tab, busy: false });
    bumpRevision();
    throw error;
  }
  gone.add(id);
  announceDeleted(id);
  saving.delete(id);
  deleting.delete(id);
}

/**
 * A conversation takes its place with its first line: one begun in the
 * Companion is the companion's, one begun in the code workspace the
 * project's. A plugin's chat and the home agent's keep their own keeping.
 */
export function settlePlace(id: string, place: Place): void {
  const c = conversation(id);
  if (!c || c.plugin || c.home || c.stored || c.items.some((i) => i.kind === 'user')) return;
  // the companion's conversation is kept in the companion's folder, not in the project open as it was begun
  if (c.place !== place) update(id, () => (place === 'companion' ? { place, root: undefined } : { place }));
}

// ---- turns ------------------------------------------------------------------

const open = new Map<string, AbortController>();
const recorders = new Map<string, SubAgentRecorder>();

function recorderOf(conversationId: string, provider: string): SubAgentRecorder {
  let recorder = recorders.get(conversationId);
  if (!recorder) {
    // A conversation's agents are recorded where it is kept: the companion's folder, or its own
    // project (also once another is open: a turn that streams on across the switch).
    const begunIn = conversation(conversationId);
    recorder = new SubAgentRecorder(
      conversationId,
      provider,
      (path, body) => {
        const c = conversation(conversationId) ?? begunIn;
        return api.post(scoped(path, c?.place, c?.root), body);
      },
      (line) => console.warn(line),
    );
    recorders.set(conversationId, recorder);
  }
  return recorder;
}

/** The ids of the agent tasks and spawns the page still follows in the conversation's turn. */
export function liveTrail(conversationId: string): string[] {
  return recorders.get(conversationId)?.liveIds() ?? [];
}

/**
 * The session the agent's turn resumes: the conversation's, unless another
 * command-line agent made it (one agent cannot open another's session: Claude
 * Code fails the turn, so the conversation would be stuck). That agent's turn
 * starts a session of its own.
 */
function sessionFor(c: Conversation, agent: string): string | null {
  if (!c.cliConversationId) return null;
  return !c.cliProvider || c.cliProvider === agent ? c.cliConversationId : null;
}

/**
 * The folder the conversation's turns work in: its own project's (also once
 * another project is open), else the open one's (the companion's, and one
 * begun with no project open).
 */
function turnRequest(c: Conversation, text: string, model: ModelChoice): { url: string; body: Record<string, unknown> } {
  const project = appStore.getState().project;
  const home = c.home === true;
  if (isRunner(model.provider) || home) {
    const agent = isRunner(model.provider) ? model.provider : 'claude_code';
    return {
      url: claude.claudeQueryAddress(),
      body: {
        provider: agent,
        prompt: text,
        resume: sessionFor(c, agent),
        model: model.id,
        effort: model.effort ?? null,
        thinking: model.thinking ?? null,
        images: [],
        conversation_id: c.id,
        ...(c.place === 'companion' && !home ? { place: 'companion' } : {}),
        ...(home ? { home: true } : {}),
        // a project's conversation runs in its own project, whichever is open now
        ...(c.root && c.place !== 'companion' && !home ? { project: c.root } : {}),
      },
    };
  }
  const provider = model.provider === CUSTOM_PROVIDER ? 'openai_compatible' : 'sdk';
  const folder = turnProject(c);
  const projectId = privacyStore.getState().localOnly || !folder ? null : folder === project?.path ? ((project.remoteId as string | undefined) ?? null) : (sharedRemoteId(folder) ?? null);
  return {
    url: lifecycleRunAddress(),
    body: {
      message: text,
      conversation_id: c.id,
      provider,
      project_id: projectId,
      ...(c.place === 'companion' ? { platform: 'companion' } : {}),
      stateless: true,
      // a remote provider keeps no session: the earlier turns go with every line
      history: turnHistory(c.items),
      model: model.id,
      // a project's conversation works in its own project, whichever is open now
      ...(folder ? { workspace_root: folder } : {}),
      mcp_tools: [],
      // less the switched-off tools, which prepare() reads as the turn leaves
      ide_tools: [...PAGE_TOOLS, ...chatTools(c.plugin)],
      custom_tools: [],
      native_tools_disabled: [],
      speak_required: false,
      ...(model.effort ? { effort: model.effort } : {}),
      ...(model.thinking !== undefined ? { thinking: model.thinking } : {}),
    },
  };
}

/** Sends the user's text: a new turn, or a steering message while one runs. */
export function send(conversationId: string, text: string): string | null {
  const prompt = text.trim();
  if (!prompt) return null;
  const c = conversation(conversationId);
  if (c?.busy && c.steerChannel) {
    void steer(conversationId, prompt);
    return null;
  }
  return startTurn(conversationId, prompt);
}

/** Starts a turn; answers the refusal text when no usable model is picked (nothing is sent then). */
export function startTurn(conversationId: string, text: string): string | null {
  const model = selectedModel();
  const refusal = modelRefusal(model, modelsStore.getState());
  const before = conversation(conversationId);
  if (refusal || !model || !before) return refusal;
  // A new turn ends the conversation's previous stream quietly, and what was
  // still being said of its answers.
  open.get(conversationId)?.abort();
  stopSpeaking(conversationId);
  const controller = new AbortController();
  open.set(conversationId, controller);
  const { url, body } = turnRequest(before, text, model);
  update(conversationId, (c) => ({
    title: c.titled || c.items.some((i) => i.kind === 'user') ? c.title : text.slice(0, 60),
    items: c.items.map((i) => (i.kind === 'assistant' && i.streaming ? { ...i, streaming: false } : i)),
    busy: true,
    usageHere: true,
    suggestion: null,
    model: model.id,
    provider: model.provider,
  }));
  const asked = newId();
  addItem(conversationId, { kind: 'user', id: asked, text });
  // The prompt is kept as it is sent: a turn cut short still shows what was asked.
  void stepSavesOf(conversationId).now();
  const recorder = recorderOf(conversationId, model.provider);
  const pictures = before.pictures ?? [];
  if (pictures.length) {
    body.images = pictures.map((p) => pictureData(p.image)).filter((x) => x !== null);
    update(conversationId, () => ({ pictures: [] }));
  }
  const home = before.home === true;
  const prepare = async () => {
    // The user's instructions and slash commands as they stand now (never for the home door).
    const texts = applyUserTexts(text, await readUserTexts((line) => console.warn(line), ownProject(before)));
    const key = typeof body.message === 'string' ? 'message' : 'prompt';
    if (texts.message !== text) {
      body[key] = texts.message;
      patchItem(conversationId, asked, 'user', () => ({ text: texts.message }));
    }
    if (texts.instructions && !home) body.instructions = texts.instructions;
    // a remote model reaches the user's MCP servers and custom tools through the page (the command-line agents bring their own)
    if (Array.isArray(body.mcp_tools)) {
      const disabled = await disabledNativeToolsForTurn();
      body.native_tools_disabled = disabled;
      if (Array.isArray(body.ide_tools)) body.ide_tools = body.ide_tools.filter((t: { name?: unknown }) => !disabled.includes(String(t.name)));
      const warn = (line: string) => console.warn(line);
      [body.mcp_tools, body.custom_tools] = await Promise.all([turnMcpTools(warn), turnCustomTools(conversationId, warn)]);
      // a custom tool made after a page lent one of its name answers its calls: the lent one is not declared twice
      const custom = new Set((body.custom_tools as { name?: unknown }[]).map((t) => t.name));
      if (Array.isArray(body.ide_tools)) body.ide_tools = body.ide_tools.filter((t: { name?: unknown }) => PAGE_TOOLS.some((p) => p.name === t.name) || !custom.has(t.name));
    }
    // A custom model's endpoint is read as the turn leaves, so its key is never kept in the page.
    if (model.provider === CUSTOM_PROVIDER) body.custom_model = await customModelBinding(model);
  };
  void runTurn(conversationId, url, body, controller.signal, recorder, isRunner(model.provider) || home, before.plugin, prepare, pictures);
  return null;
}

/** A plugin chat's line carries what the lent preludes answer now: their lines after the text, their pictures. */
async function withPreludes(body: Record<string, unknown>, plugin: string, turn: AbortSignal): Promise<void> {
  const context = await preludeContext(plugin, 'chat', turn);
  const key = typeof body.message === 'string' ? 'message' : 'prompt';
  if (context.text) body[key] = `${String(body[key] ?? '')}\n\n${context.text}`;
  const pictures = context.images.map((i) => (typeof i === 'string' ? pictureData(i) : null)).filter((x) => x !== null);
  if (pictures.length) body.images = [...(Array.isArray(body.images) ? body.images : []), ...pictures];
}

/**
 * Opens the home agent's conversation and joins its held turn, if one is
 * running (204: none). Turns sent there go to the home door.
 */
export async function openHomeConversation(): Promise<void> {
  const existing = agentStore.getState().conversations.find((c) => c.home);
  if (existing) {
    showConversation(existing.id);
    return;
  }
  const id = newConversation(true, `${await homeName()} · home`);
  const controller = new AbortController();
  open.set(id, controller);
  update(id, () => ({ busy: true }));
  await runTurn(id, claude.homeAttendAddress(), { conversation_id: id }, controller.signal, recorderOf(id, 'claude_code'), true);
}

let homeNameOnce: Promise<string> | null = null;

/** The home agent's name, asked once per page load. */
function homeName(): Promise<string> {
  homeNameOnce ??= claude
    .homeAgentName()
    .then((a) => (typeof a?.name === 'string' && a.name ? a.name : 'Companion'))
    .catch((e: unknown) => {
      logOnce("the home agent's name was not read; it is the Companion", e);
      return 'Companion';
    });
  return homeNameOnce;
}

async function runTurn(
  conversationId: string,
  url: string,
  body: Record<string, unknown>,
  signal: AbortSignal,
  recorder: SubAgentRecorder,
  runner: boolean,
  plugin?: string,
  prepare?: () => Promise<void>,
  pictures: { name: string; image: string }[] = [],
): Promise<void> {
  const live = () => !signal.aborted && conversation(conversationId) !== undefined;
  let failure: { text: string; code: string | null } | null = null;
  // the stream broke (or stopped) before the run's end: the turn was cut short
  let cut = false;
  let streaming = false;
  const turn: TurnContext = {
    conversationId,
    cursor: { id: '' },
    recorder,
    runner,
    agent: runner && typeof body.provider === 'string' ? body.provider : null,
    fail: (text, code) => (failure = { text, code }),
    deliver: (message) => deliverMessage(conversationId, message),
    signal,
  };
  try {
    if (prepare) await prepare();
    if (plugin) await withPreludes(body, plugin, signal);
    if (!live()) return;
    const answer = await postTurn({ url, body }, signal);
    if (answer.kind === 'refused') {
      failure = { text: answer.text, code: answer.code };
    } else if (answer.kind === 'stream') {
      streaming = true;
      const saves = stepSavesOf(conversationId);
      const reader = new TurnStreamReader(
        (event) => {
          if (!live()) return;
          handleEvent(turn, event);
          saves.soon();
        },
        (line) => console.warn(`a turn event that is not JSON was skipped: ${line.slice(0, 200)}`),
      );
      const decoder = new TextDecoder();
      const stream = answer.body.getReader();
      for (;;) {
        const { value, done } = await stream.read();
        if (done) break;
        if (!live()) return;
        reader.push(decoder.decode(value, { stream: true }));
      }
      reader.push(decoder.decode());
      if (!live()) return;
      reader.end();
      // a turn's stream (the server's or the remote service's) always ends the run it ran; one that stops before was cut
      if (!turn.ended) cut = true;
    }
  } catch (error) {
    if (signal.aborted) return; // a newer turn, a stop or a closed conversation: no error shown
    if (leaving) {
      void persist(conversationId); // kept as it is, marked as cut short
      return;
    }
    failure = { text: error instanceof Error ? error.message : String(error), code: null };
    // A runner turn whose request failed may have reached the server before it went: what the agent
    // did is not known, and a server that is gone is what the user is told, not the browser's words.
    cut = streaming || runner;
  }
  if (cut) {
    // The page going away breaks the stream too: then it is only kept as it is, marked.
    const answering = leaving || !runner || (await serverAnswers());
    if (leaving) {
      void persist(conversationId);
      return;
    }
    if (!live()) return;
    if (!answering) failure = { text: SERVER_STOPPED, code: null };
  }
  if (!live()) return;
  endStepSaves(conversationId);
  if (open.get(conversationId)?.signal === signal) open.delete(conversationId);
  update(conversationId, (c) => ({ items: c.items.map((i) => (i.kind === 'assistant' && i.streaming ? { ...i, streaming: false } : i)) }));
  const failed = failure as { text: string; code: string | null } | null;
  if (failed) addItem(conversationId, { kind: 'error', id: newId(), text: failed.text, ...(failed.code ? { code: failed.code, signIn: failed.code === 'auth_required' } : {}) });
  // A failed turn's pictures are attached again (unless others were meanwhile), so the line sent again carries them.
  if (failed && pictures.length) update(conversationId, (c) => (c.pictures?.length ? {} : { pictures }));
  if (cut) addItem(conversationId, { kind: 'notice', id: newId(), level: 'warning', title: '', text: CUT_SHORT });
  closeQuestions(conversationId);
  endRun(conversationId);
  const c = conversation(conversationId);
  const next = c?.queued[0];
  // the queued line goes as the next turn, which shows it where that turn starts (not twice)
  update(conversationId, (x) => ({
    busy: false,
    steerChannel: null,
    queued: next ? x.queued.slice(1) : x.queued,
    items: next ? x.items.filter((i) => !(i.kind === 'user' && i.id === next.steerId)) : x.items,
  }));
  void persist(conversationId);
  if (!failed && !cut) void sayAnswer(turnAnswer(conversationId), conversationId);
  if (next) startTurn(conversationId, next.prompt);
}

/** What the turn answered: the agent's text after the user's last line. */
function turnAnswer(conversationId: string): string {
  const lines: string[] = [];
  for (const item of conversation(conversationId)?.items ?? []) {
    if (item.kind === 'user') lines.length = 0;
    else if (item.kind === 'assistant' && item.text.trim()) lines.push(item.text.trim());
  }
  return lines.join('\n\n');
}

/**
 * Stops the running turn: its stream is aborted (the server then ends the
 * agent), what it left open is marked stopped, and the conversation is saved.
 */
export function stopTurn(conversationId: string): void {
  // Stop also silences the conversation's voice (a line the agent is saying).
  stopSpeaking(conversationId);
  const controller = open.get(conversationId);
  if (!controller) return;
  controller.abort();
  open.delete(conversationId);
  endStepSaves(conversationId);
  void recorders.get(conversationId)?.closeTask();
  markStopped(conversationId);
  void persist(conversationId);
}

/**
 * What a stopped turn left open is marked stopped, with the notice that the
 * user stopped it. Steering the agent never took goes back into the composer
 * (its line leaves the conversation): it is not sent later as a turn of its own.
 */
function markStopped(conversationId: string): void {
  closeQuestions(conversationId);
  const untaken = conversation(conversationId)?.queued ?? [];
  if (untaken.length) {
    const draft = [...untaken.map((q) => q.prompt), composerDraft(conversationId)].filter((t) => t.trim()).join('\n\n');
    keepComposerDraft(conversationId, draft);
    const lines = new Set(untaken.map((q) => q.steerId));
    update(conversationId, (c) => ({ queued: [], draft, items: c.items.filter((i) => !(i.kind === 'user' && lines.has(i.id))) }));
  }
  update(conversationId, (c) => ({
    busy: false,
    steerChannel: null,
    items: c.items.map((i) =>
      i.kind === 'assistant' && i.streaming ? { ...i, streaming: false } : i.kind === 'tool' && (i.state === 'running' || i.state === 'open') ? { ...i, state: 'aborted' as const } : i,
    ),
  }));
  addItem(conversationId, { kind: 'notice', id: newId(), level: 'info', title: 'Stopped', text: 'You stopped this turn.' });
  endRun(conversationId);
}

// ---- answers while a turn runs ----------------------------------------------

/** Answers a permission question; one that closed (a stop, the turn's end, the agent withdrew it) sends nothing. */
export async function answerPermission(conversationId: string, itemId: string, allow: boolean): Promise<void> {
  const c = conversation(conversationId);
  const item = c?.items.find((i) => i.kind === 'permission' && i.id === itemId);
  if (!item || item.kind !== 'permission' || item.answer !== null || item.closed) return;
  if (!c?.busy) {
    closeQuestions(conversationId);
    return;
  }
  patchItem(conversationId, itemId, 'permission', () => ({ answer: allow }));
  if (item.channel === PAGE_CHANNEL) {
    answerHere(item.id, allow);
    return;
  }
  try {
    await claude.answerPermission(item.channel, item.requestId, allow);
  } catch (error) {
    console.warn(`the answer for ${item.name} was not delivered: ${error instanceof Error ? error.message : String(error)}`);
  }
}

async function steer(conversationId: string, prompt: string): Promise<void> {
  const channel = conversation(conversationId)?.steerChannel;
  const steerId = newId();
  addItem(conversationId, { kind: 'user', id: steerId, text: prompt });
  update(conversationId, (x) => ({ queued: [...x.queued, { steerId, prompt }] }));
  if (!channel) return; // sent as the next turn
  // Delivered, it stays queued until the agent says it took it ("steer_taken"): an agent that
  // cannot join a message to its running turn (an ACP agent) gets it as the next turn instead.
  try {
    await claude.steerTurn(channel, steerId, prompt);
  } catch (error) {
    logOnce('a steering message was not delivered; it goes as the next turn', error);
  }
}

/** Closing a conversation stops its turn, as Stop does; nothing of that stream runs afterwards. What it said is kept on the server. */
export function closeConversation(id: string): void {
  if (conversation(id)?.busy) {
    // the save goes with what the tab holds now: the tab itself is gone by then
    markStopped(id);
    const stopped = conversation(id);
    if (stopped) void persist(id, stopped);
  }
  const closing = conversation(id);
  if (closing?.home) {
    // the home agent ends the session itself when it hears nothing
    void claude.closeHomeConversation(id).catch(logFailure('the home agent was not told of a closed conversation'));
  }
  open.get(id)?.abort();
  open.delete(id);
  stopSpeaking(id);
  endStepSaves(id);
  endJobs(id);
  void recorders.get(id)?.closeTask();
  recorders.delete(id);
  dropConversation(id);
}

/** A message from the page itself (a background job's report): sent as the next turn, or steered in. */
function deliverMessage(conversationId: string, message: string): void {
  const c = conversation(conversationId);
  if (!c) return;
  if (c.busy) {
    void steer(conversationId, message);
    return;
  }
  const refusal = startTurn(conversationId, message);
  if (refusal) addItem(conversationId, { kind: 'user', id: newId(), text: message });
}
