// Conversations of the agent panel and their turns: one open stream per
// conversation, its events folded into the conversation's items, and the
// answers the page sends while a turn runs (permissions, page tools, steering).
import { createStore } from 'zustand/vanilla';
import { useStore } from 'zustand';
import { api } from '../net/http';
import { remoteBase, serverBase } from '../net/bases';
import { account } from '../net/account';
import { privacyStore } from '../net/privacy';
import { appStore } from '../state/app';
import { TurnStreamReader, routeKey, type TurnEvent } from './stream';
import { SubAgentRecorder } from './subAgents';
import { CUSTOM_PROVIDER, customModelBinding, modelRefusal, modelsStore, selectedModel, type ModelChoice } from './models';
import { isRunner } from './choice';
import { pictureData } from '../studio-agent/shape';
import { BackgroundJobs, runCommand, type RunCommandArgs } from '../terminal/runCommand';
import { callLentTool, lentBy, preludeContext } from '../plugins/lending';

export type Item =
  | { kind: 'user'; id: string; text: string }
  | { kind: 'assistant'; id: string; text: string; reasoning: string; streaming: boolean }
  | { kind: 'tool'; id: string; name: string; input: string; output: string; isError: boolean; state: 'open' | 'running' | 'done' | 'aborted'; elapsedMs?: number }
  | { kind: 'permission'; id: string; channel: string; requestId: string; name: string; permissionClass: string; input: string; answer: boolean | null }
  | { kind: 'notice'; id: string; level: string; title: string; text: string }
  | { kind: 'error'; id: string; text: string; signIn?: boolean };

export interface Conversation {
  id: string;
  title: string;
  items: Item[];
  busy: boolean;
  steerChannel: string | null;
  queued: { steerId: string; prompt: string }[];
  suggestion: string | null;
  usage: { input: number; output: number; cost: number | null } | null;
  outputTokens: number | null;
  agents: { active: number; total: number } | null;
  rateLimit: { type: string; status: string; utilization: number | null; resetsAt: number | null } | null;
  model: string | null;
  /** the home agent's conversation (developer accounts) */
  home?: boolean;
  /** text for the composer, handed over once (a plugin opening its chat) */
  draft?: string;
  /** pictures that go with the next line, each with the name the user sees */
  pictures?: { name: string; image: string }[];
  /** a title given by its opener, kept when the first line is sent */
  titled?: true;
  /** the plugin whose assistant chat this is: the tools its pages lend for "chat" serve it */
  plugin?: string;
}

interface AgentState {
  conversations: Conversation[];
  active: string | null;
}

export const agentStore = createStore<AgentState>(() => ({ conversations: [], active: null }));

export function useAgent<T>(select: (s: AgentState) => T): T {
  return useStore(agentStore, select);
}

const newId = () => crypto.randomUUID();

export function newConversation(home = false, title = 'New conversation'): string {
  const id = newId();
  const c: Conversation = { id, title, items: [], busy: false, steerChannel: null, queued: [], suggestion: null, usage: null, outputTokens: null, agents: null, rateLimit: null, model: null, ...(home ? { home } : {}) };
  agentStore.setState((s) => ({ conversations: [...s.conversations, c], active: id }));
  return id;
}

/** A plugin's assistant chat: a new conversation under its title, the plugin's text in the composer and its pictures attached. */
export function openChatWith(title: string, draft: string, pictures: { name: string; image: string }[], plugin?: string): string {
  const id = newConversation(false, title);
  update(id, () => ({ draft, pictures, titled: true, ...(plugin ? { plugin } : {}) }));
  if (!appStore.getState().panels.agent) appStore.setState((s) => ({ panels: { ...s.panels, agent: true } }));
  return id;
}

/** Takes the conversation's handed-over draft (once). */
export function takeDraft(id: string): string | null {
  const draft = agentStore.getState().conversations.find((c) => c.id === id)?.draft;
  if (draft === undefined) return null;
  update(id, () => ({ draft: undefined }));
  return draft;
}

export function dropPicture(id: string, name: string): void {
  update(id, (c) => ({ pictures: (c.pictures ?? []).filter((p) => p.name !== name) }));
}

function update(id: string, change: (c: Conversation) => Partial<Conversation>): void {
  agentStore.setState((s) => ({ conversations: s.conversations.map((c) => (c.id === id ? { ...c, ...change(c) } : c)) }));
}

function addItem(id: string, item: Item): void {
  update(id, (c) => ({ items: [...c.items, item] }));
}

function patchItem(id: string, itemId: string, kind: Item['kind'], change: (item: Item) => Partial<Item>): void {
  update(id, (c) => ({ items: c.items.map((i) => (i.id === itemId && i.kind === kind ? ({ ...i, ...change(i) } as Item) : i)) }));
}

const asText = (v: unknown): string => (typeof v === 'string' ? v : v === undefined || v === null ? '' : JSON.stringify(v, null, 2));

// ---- page tools -------------------------------------------------------------

export const PAGE_TOOLS = [
  {
    name: 'run_command',
    description: 'Run a command in the open project (a bare command line runs through bash -lc). With background true it keeps running and its output arrives as a new message.',
    input_schema: {
      type: 'object',
      properties: {
        command: { type: 'string' },
        args: { type: 'array', items: { type: 'string' } },
        cwd: { type: 'string' },
        timeout_ms: { type: 'number' },
        background: { type: 'boolean' },
      },
      required: ['command'],
    },
  },
];

const jobs = new Map<string, BackgroundJobs>();

function jobsOf(conversationId: string): BackgroundJobs {
  let j = jobs.get(conversationId);
  if (!j) {
    j = new BackgroundJobs((message) => deliverMessage(conversationId, message));
    jobs.set(conversationId, j);
  }
  return j;
}

async function runPageTool(conversationId: string, name: string, input: unknown): Promise<unknown> {
  if (name !== 'run_command') throw new Error('the page has no tool by that name');
  const a = (input && typeof input === 'object' ? input : {}) as RunCommandArgs;
  if (typeof a.command !== 'string') throw new Error('`command` must be a string');
  if (a.background) return jobsOf(conversationId).start(a);
  return runCommand(a).result;
}

/** The tools a plugin's pages lend to its assistant chat, as the turn declares them (the page's own names win). */
function chatTools(plugin: string | undefined) {
  if (!plugin) return [];
  return lentBy(plugin, 'chat')
    .filter((t) => !PAGE_TOOLS.some((p) => p.name === t.name))
    .map((t) => ({ name: t.name, description: t.description, input_schema: t.parameters }));
}

async function answerToolCall(conversationId: string, event: TurnEvent): Promise<void> {
  const name = String(event.name);
  const channel = event.channel;
  const callId = event.call_id;
  const input = event.input ?? event.arguments ?? {};
  const plugin = agentStore.getState().conversations.find((c) => c.id === conversationId)?.plugin;
  let output: string;
  let isError = false;
  if (plugin && !PAGE_TOOLS.some((p) => p.name === name)) {
    // a lent tool: its page answers (or the wait, or the closed page, does)
    ({ output, isError } = await callLentTool(plugin, name, input, 'chat'));
  } else {
    try {
      output = JSON.stringify(await runPageTool(conversationId, name, input));
    } catch (error) {
      output = `${name} failed: ${error instanceof Error ? error.message : String(error)}`;
      isError = true;
    }
  }
  try {
    await api.post('/api/claude/tool-result', { channel, call_id: callId, output, is_error: isError });
  } catch (error) {
    console.warn(`the result of ${name} was not delivered: ${error instanceof Error ? error.message : String(error)}`);
  }
}

// ---- turns ------------------------------------------------------------------

const open = new Map<string, AbortController>();
const recorders = new Map<string, SubAgentRecorder>();

function turnRequest(conversationId: string, text: string, model: ModelChoice, home: boolean, plugin?: string): { url: string; body: Record<string, unknown> } {
  const project = appStore.getState().project;
  if (isRunner(model.provider) || home) {
    return {
      url: `${serverBase}/api/claude/query`,
      body: {
        provider: isRunner(model.provider) ? model.provider : 'claude_code',
        prompt: text,
        resume: null,
        model: model.id,
        effort: model.effort ?? null,
        thinking: model.thinking ?? null,
        images: [],
        conversation_id: conversationId,
        ...(home ? { home: true } : {}),
      },
    };
  }
  const provider = model.provider === CUSTOM_PROVIDER ? 'openai_compatible' : 'sdk';
  const projectId = privacyStore.getState().localOnly ? null : ((project?.remoteId as string | undefined) ?? null);
  return {
    url: `${remoteBase}/api/v1/lifecycle/run`,
    body: {
      message: text,
      conversation_id: conversationId,
      provider,
      project_id: projectId,
      stateless: true,
      history: [],
      model: model.id,
      ...(project ? { workspace_root: project.path } : {}),
      mcp_tools: [],
      ide_tools: [...PAGE_TOOLS, ...chatTools(plugin)],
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
  const c = agentStore.getState().conversations.find((x) => x.id === conversationId);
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
  if (refusal || !model) return refusal;
  // A new turn ends the conversation's previous stream quietly.
  open.get(conversationId)?.abort();
  const controller = new AbortController();
  open.set(conversationId, controller);
  const { signal } = controller;
  update(conversationId, (c) => ({
    title: c.titled || c.items.some((i) => i.kind === 'user') ? c.title : text.slice(0, 60),
    items: [...c.items.map((i) => (i.kind === 'assistant' && i.streaming ? { ...i, streaming: false } : i)), { kind: 'user', id: newId(), text }],
    busy: true,
    suggestion: null,
    model: model.id,
  }));
  let recorder = recorders.get(conversationId);
  if (!recorder) {
    recorder = new SubAgentRecorder(conversationId, model.provider, (path, body) => api.post(path, body), (line) => console.warn(line));
    recorders.set(conversationId, recorder);
  }
  const conversation = agentStore.getState().conversations.find((c) => c.id === conversationId);
  const home = conversation?.home === true;
  const plugin = conversation?.plugin;
  const { url, body } = turnRequest(conversationId, text, model, home, plugin);
  const pictures = agentStore.getState().conversations.find((c) => c.id === conversationId)?.pictures ?? [];
  if (pictures.length) {
    body.images = pictures.map((p) => pictureData(p.image)).filter((x) => x !== null);
    update(conversationId, () => ({ pictures: [] }));
  }
  // A custom model's endpoint is read as the turn leaves, so its key is never kept in the page.
  const prepare =
    model.provider === CUSTOM_PROVIDER
      ? async () => {
          body.custom_model = await customModelBinding(model);
        }
      : undefined;
  void runTurn(conversationId, url, body, signal, recorder, plugin, prepare);
  return null;
}

/** A plugin chat's line carries what the lent preludes answer now: their lines after the text, their pictures. */
async function withPreludes(body: Record<string, unknown>, plugin: string): Promise<void> {
  const context = await preludeContext(plugin, 'chat');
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
    agentStore.setState({ active: existing.id });
    return;
  }
  const id = newConversation(true, `${await homeName()} · home`);
  const controller = new AbortController();
  open.set(id, controller);
  update(id, () => ({ busy: true }));
  const recorder = new SubAgentRecorder(id, 'claude_code', (path, body) => api.post(path, body), (line) => console.warn(line));
  recorders.set(id, recorder);
  await runTurn(id, `${serverBase}/api/claude/home/attend`, { conversation_id: id }, controller.signal, recorder);
}

let homeNameOnce: Promise<string> | null = null;

/** The home agent's name, asked once per page load. */
function homeName(): Promise<string> {
  homeNameOnce ??= api
    .get<{ name?: unknown }>('/api/claude/home/name')
    .then((a) => (typeof a?.name === 'string' && a.name ? a.name : 'Companion'))
    .catch(() => 'Companion');
  return homeNameOnce;
}

async function runTurn(conversationId: string, url: string, body: Record<string, unknown>, signal: AbortSignal, recorder: SubAgentRecorder, plugin?: string, prepare?: () => Promise<void>): Promise<void> {
  // Text after a tool call starts a new block below it, so the conversation reads in order.
  const cursor = { id: '' };
  const live = () => !signal.aborted && agentStore.getState().conversations.some((c) => c.id === conversationId);
  let failure: string | null = null;
  let signIn = false;
  try {
    if (plugin) await withPreludes(body, plugin);
    if (prepare) await prepare();
    if (!live()) return;
    const headers: Record<string, string> = { 'Content-Type': 'application/json', Accept: 'text/event-stream' };
    const token = await account.ensureToken().catch(() => null);
    if (token) headers.Authorization = `Bearer ${token}`;
    const response = await fetch(url, { method: 'POST', headers, body: JSON.stringify(body), signal });
    if (response.status === 204) {
      // no held turn to join
    } else if (!response.ok) {
      const detail = await response.text().catch(() => '');
      if (response.status === 401 && token) account.signOut();
      failure = `HTTP ${response.status}: ${response.statusText}${detail ? `\n${detail}` : ''}`;
    } else if (response.body) {
      const reader = new TurnStreamReader(
        (event) => {
          if (live()) handleEvent(conversationId, cursor, event, recorder, (text, auth) => {
            failure = text;
            signIn = auth;
          });
        },
        (line) => console.warn(`a turn event that is not JSON was skipped: ${line.slice(0, 200)}`),
      );
      const decoder = new TextDecoder();
      const stream = response.body.getReader();
      for (;;) {
        const { value, done } = await stream.read();
        if (done) break;
        if (!live()) return;
        reader.push(decoder.decode(value, { stream: true }));
      }
      reader.push(decoder.decode());
      if (!live()) return;
      reader.end();
    }
  } catch (error) {
    if (signal.aborted) return; // a newer turn or a closed conversation: no error shown
    failure = error instanceof Error ? error.message : String(error);
  }
  if (!live()) return;
  if (open.get(conversationId)?.signal === signal) open.delete(conversationId);
  update(conversationId, (c) => ({ items: c.items.map((i) => (i.kind === 'assistant' && i.streaming ? { ...i, streaming: false } : i)) }));
  if (failure) addItem(conversationId, { kind: 'error', id: newId(), text: failure, signIn });
  const c = agentStore.getState().conversations.find((x) => x.id === conversationId);
  const next = c?.queued[0];
  update(conversationId, (x) => ({ busy: false, steerChannel: null, queued: next ? x.queued.slice(1) : x.queued }));
  if (next) startTurn(conversationId, next.prompt);
}

/** The assistant block that streamed text goes to: the last item when it is this turn's block, else a new one. */
function assistantBlock(conversationId: string, cursor: { id: string }): string {
  const items = agentStore.getState().conversations.find((c) => c.id === conversationId)?.items ?? [];
  const last = items[items.length - 1];
  if (last?.kind === 'assistant' && last.id === cursor.id) return cursor.id;
  cursor.id = newId();
  addItem(conversationId, { kind: 'assistant', id: cursor.id, text: '', reasoning: '', streaming: true });
  return cursor.id;
}

function handleEvent(conversationId: string, cursor: { id: string }, event: TurnEvent, recorder: SubAgentRecorder, fail: (text: string, signIn: boolean) => void): void {
  if (event.event === 'client_tool_call' && typeof event.name === 'string') {
    void answerToolCall(conversationId, event);
    return;
  }
  const key = routeKey(event);
  if (!key) return;
  recorder.handle(key, event);
  const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
  switch (key) {
    case 'message:delta':
      patchItem(conversationId, assistantBlock(conversationId, cursor), 'assistant', (i) => ({ text: (i as { text: string }).text + String(event.content) }));
      break;
    case 'reasoning:delta':
      patchItem(conversationId, assistantBlock(conversationId, cursor), 'assistant', (i) => ({ reasoning: (i as { reasoning: string }).reasoning + String(event.content) }));
      break;
    case 'run_start':
      update(conversationId, () => ({ steerChannel: typeof event.steer_channel === 'string' ? event.steer_channel : null, ...(typeof event.model === 'string' ? { model: event.model } : {}) }));
      break;
    case 'done':
      update(conversationId, () => ({ model: String(event.model) }));
      break;
    case 'token_tick':
      update(conversationId, () => ({ outputTokens: num(event.output_tokens) }));
      break;
    case 'agents_tick': {
      const active = num(event.agents_active) ?? 0;
      update(conversationId, () => ({ agents: { active, total: num(event.agents_total) ?? active } }));
      break;
    }
    case 'usage':
      update(conversationId, (c) => ({
        usage: {
          input: num(event.input_tokens) ?? c.usage?.input ?? 0,
          output: num(event.output_tokens) ?? c.usage?.output ?? 0,
          cost: num(event.total_cost_usd) ?? c.usage?.cost ?? null,
        },
      }));
      break;
    case 'rate_limit':
      update(conversationId, () => ({ rateLimit: { type: asText(event.rate_limit_type), status: asText(event.status), utilization: num(event.utilization), resetsAt: num(event.resets_at) } }));
      break;
    case 'run_notice':
      addItem(conversationId, { kind: 'notice', id: newId(), level: typeof event.level === 'string' ? event.level : 'info', title: asText(event.title), text: asText(event.text) });
      break;
    case 'prompt_suggestion':
      update(conversationId, () => ({ suggestion: String(event.suggestion).trim() }));
      break;
    case 'permission_request':
      addItem(conversationId, {
        kind: 'permission',
        id: String(event.tool_id ?? event.request_id),
        channel: String(event.channel),
        requestId: String(event.request_id),
        name: String(event.name),
        permissionClass: String(event.permission_class),
        input: asText(event.input ?? {}),
        answer: null,
      });
      break;
    case 'tool:tool_open':
      addItem(conversationId, { kind: 'tool', id: String(event.tool_id), name: asText(event.name) || 'tool', input: '', output: '', isError: false, state: 'open' });
      break;
    case 'tool:tool_delta':
      patchItem(conversationId, String(event.tool_id), 'tool', (i) => ({ input: (i as { input: string }).input + String(event.content) }));
      break;
    case 'tool:tool_abort':
      patchItem(conversationId, String(event.tool_id), 'tool', () => ({ state: 'aborted' }));
      break;
    case 'tool:tool_start': {
      const id = String(event.tool_id);
      const exists = agentStore.getState().conversations.find((c) => c.id === conversationId)?.items.some((i) => i.kind === 'tool' && i.id === id);
      const fields = { name: asText(event.name), input: asText(event.input ?? ''), state: event.run === false ? ('done' as const) : ('running' as const) };
      if (exists) patchItem(conversationId, id, 'tool', () => fields);
      else addItem(conversationId, { kind: 'tool', id, output: '', isError: false, ...fields });
      break;
    }
    case 'tool:tool_result':
      if (event.unshown === true) break;
      patchItem(conversationId, String(event.tool_id), 'tool', () => ({ output: asText(event.output ?? ''), isError: event.is_error === true, state: 'done' }));
      break;
    case 'tool_progress':
      patchItem(conversationId, String(event.tool_id), 'tool', () => ({ elapsedMs: num(event.elapsed_ms) ?? undefined }));
      break;
    case 'steer_taken':
      update(conversationId, (c) => ({ queued: c.queued.filter((q) => q.steerId !== String(event.steer_id)) }));
      break;
    case 'error':
      fail(typeof event.message === 'string' && event.message ? event.message : 'Unknown error from server', event.code === 'auth_required');
      break;
    default:
      break; // stream markers, heartbeats and agent steps change nothing on screen
  }
}

// ---- answers while a turn runs ----------------------------------------------

export async function answerPermission(conversationId: string, itemId: string, allow: boolean): Promise<void> {
  const item = agentStore.getState().conversations.find((c) => c.id === conversationId)?.items.find((i) => i.kind === 'permission' && i.id === itemId);
  if (!item || item.kind !== 'permission' || item.answer !== null) return;
  patchItem(conversationId, itemId, 'permission', () => ({ answer: allow }));
  try {
    await api.post('/api/claude/permission', { channel: item.channel, request_id: item.requestId, allow });
  } catch (error) {
    console.warn(`the answer for ${item.name} was not delivered: ${error instanceof Error ? error.message : String(error)}`);
  }
}

async function steer(conversationId: string, prompt: string): Promise<void> {
  const c = agentStore.getState().conversations.find((x) => x.id === conversationId);
  const channel = c?.steerChannel;
  const steerId = newId();
  addItem(conversationId, { kind: 'user', id: steerId, text: prompt });
  update(conversationId, (x) => ({ queued: [...x.queued, { steerId, prompt }] }));
  if (!channel) return; // sent as the next turn
  try {
    const answer = await api.post<{ delivered?: boolean }>('/api/claude/steer', { channel, steer_id: steerId, prompt, images: null });
    // Not delivered: it stays queued and goes as the next turn.
    if (answer?.delivered === false) return;
  } catch {
    return;
  }
  update(conversationId, (x) => ({ queued: x.queued.filter((q) => q.steerId !== steerId) }));
}

/** Closing a conversation aborts its turn; nothing of that stream runs afterwards. */
export function closeConversation(id: string): void {
  if (agentStore.getState().conversations.find((c) => c.id === id)?.home) {
    void api.post('/api/claude/home/close', { conversation_id: id }).catch(() => {});
  }
  open.get(id)?.abort();
  open.delete(id);
  jobs.get(id)?.killAll();
  jobs.delete(id);
  void recorders.get(id)?.closeTask();
  recorders.delete(id);
  agentStore.setState((s) => {
    const conversations = s.conversations.filter((c) => c.id !== id);
    return { conversations, active: s.active === id ? (conversations[conversations.length - 1]?.id ?? null) : s.active };
  });
}

/** A message from the page itself (a background job's report): sent as the next turn, or steered in. */
function deliverMessage(conversationId: string, message: string): void {
  const c = agentStore.getState().conversations.find((x) => x.id === conversationId);
  if (!c) return;
  if (c.busy) {
    void steer(conversationId, message);
    return;
  }
  const refusal = startTurn(conversationId, message);
  if (refusal) addItem(conversationId, { kind: 'user', id: newId(), text: message });
}
