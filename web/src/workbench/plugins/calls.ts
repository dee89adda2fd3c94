// The calls a plugin's page may make, each behind its permission (see
// protocol.ts). Answers never carry keys or tokens.
import { ApiError } from '../../platform/http';
import { checkLentTools, lentTools } from './protocol';
import { answerFromPage, lend } from '../../services/plugins/lending';
import { speakForPlugin } from '../../services/speech/speech';
import { AGENT_CALLS } from './agentCalls';
import { pluginAgents } from './pluginAgentHost';
import * as remoteService from '../../platform/api/remoteService';
import { runTool } from '../../platform/api/tools';
import * as images from '../../platform/api/images';
import * as media from '../../platform/api/media';
import * as plugins from '../../platform/api/plugins';
import { workspace } from './workspace';
import { PAGE_TOOLS } from '../../workspaces/agent/pageTools';
import { listCustomTools } from '../../platform/api/customTools';
import { shownProject } from '../../services/app';
import { logOnce } from '../../base/logOnce';

export interface CallContext {
  pluginId: string;
  pageId: string;
  /** the plugin's own name, for what the user is shown on its behalf */
  pluginName?: string;
  /** true while the focus is inside this page's own frame */
  hasFocus: () => boolean;
  sendEvent: (type: string, payload: unknown) => void;
}

type Params = Record<string, unknown>;

function required(method: string, params: Params, name: string): string {
  const value = params[name];
  if (typeof value !== 'string' || value === '') throw new Error(`${method} needs ${name}`);
  return value;
}

/**
 * The names of the user's custom tools and those of the project the page shows,
 * which a chat's turn declares beside the lent ones (a plugin's chat works in
 * that project); a list that cannot be read names none (the turn then goes
 * without custom tools too).
 */
async function customToolNames(): Promise<string[]> {
  try {
    const { tools = [] } = await listCustomTools(shownProject());
    return tools.map((t) => t.name).filter((name): name is string => typeof name === 'string');
  } catch (error) {
    logOnce('the custom tools were not listed for a lending', error);
    return [];
  }
}

/** Paths inside the open project only: relative, without ".." and without a dot entry. */
export function workspacePath(path: string): string {
  const clean = path.replace(/\\/g, '/');
  if (clean.startsWith('/') || /^[a-z]:/i.test(clean) || clean.split('/').includes('..')) throw new Error(`saveToWorkspace keeps to the open project: ${path} is not a path inside it`);
  // Dot entries (.git/hooks, .git/config, .env, .quorvane-api) are what git,
  // the shell and the server run or read as settings: never a plugin's to write.
  if (clean.split('/').some((part) => part.startsWith('.') && part !== '.')) throw new Error(`saveToWorkspace writes no dot entry: ${path} is not a path a plugin may write`);
  return clean;
}

/** Pictures and assets cross the window boundary as Blob objects. */
function requiredBlob(method: string, params: Params): Blob {
  if (!(params.blob instanceof Blob)) throw new Error(`${method} needs blob`);
  return params.blob;
}

function optionalNumber(params: Params, name: string): number | undefined {
  const value = params[name];
  return typeof value === 'number' && Number.isFinite(value) ? value : undefined;
}

export async function runCall(method: string, params: Params, ctx: CallContext): Promise<unknown> {
  const id = () => required(method, params, 'id');
  if (AGENT_CALLS.has(method)) return pluginAgents.call(method, params, ctx.pageId, ctx.pluginId);
  switch (method) {
    case 'getContext':
      return { app: 'quorvane-studio', ...workspace() };
    case 'saveToWorkspace': {
      const path = workspacePath(required(method, params, 'path'));
      if (typeof params.content !== 'string') throw new Error('saveToWorkspace needs content');
      if (!workspace().workspace) throw new Error('No project is open.');
      const answer = await runTool('create_file', { path, content: params.content, overwrite: params.overwrite !== false, create_dirs: true });
      if (answer?.success === false) throw new Error(answer.error ?? 'The file was not written.');
      return { saved: path, detail: answer?.data ?? null };
    }
    case 'getImageCatalog': {
      const catalog = await images.imageCatalog();
      return {
        backends: (catalog.backends ?? []).map((b) => ({ id: b.id, display_name: b.display_name, configured: !!b.configured })),
        models: catalog.models ?? [],
        adult_confirmed: catalog.adult_confirmed === true,
      };
    }
    case 'confirmAdult': {
      const confirmed = window.confirm('This plugin asks to show adult image models. Allow it?');
      if (confirmed) await images.confirmAdultModels();
      return { confirmed };
    }
    case 'generateImage': {
      for (const key of ['model', 'prompt', 'ratio', 'resolution']) required(method, params, key);
      const extras: Params = {};
      if (params.extras && typeof params.extras === 'object') {
        for (const [k, v] of Object.entries(params.extras as Params)) if (['boolean', 'string', 'number'].includes(typeof v)) extras[k] = v;
      }
      return images.generateImages({ ...params, extras });
    }
    case 'listLoras':
      return images.listLoras(required(method, params, 'model'));
    case 'searchImageModels':
      return images.searchImageModels(String(params.query ?? ''), String(params.base ?? ''));
    case 'addImageModel':
      return images.addImageModel(required(method, params, 'id'));
    case 'removeImageModel':
      await images.removeImageModel(required(method, params, 'id'));
      return { removed: true };
    case 'getImageJob':
      return images.imageJob(required(method, params, 'id'));
    case 'readImage': {
      const name = required(method, params, 'name');
      const blob = await (await images.imageFile(name)).blob();
      return { name, type: blob.type, blob };
    }
    case 'saveImage': {
      const blob = requiredBlob(method, params);
      return images.addToGallery(blob, { prompt: typeof params.prompt === 'string' ? params.prompt : undefined, source: typeof params.source === 'string' ? params.source : undefined });
    }
    case 'listImages':
      return images.listGallery();
    case 'deleteImage':
      await images.deleteFromGallery(required(method, params, 'id'));
      return { deleted: true };
    case 'listMediaProjects':
      return media.listMediaProjects();
    case 'createMediaProject':
      return media.createMediaProject(required(method, params, 'name'));
    case 'renameMediaProject':
      return media.renameMediaProject(id(), required(method, params, 'name'));
    case 'deleteMediaProject':
      await media.deleteMediaProject(id());
      return { deleted: true };
    case 'readMediaSession':
      return media.readMediaSession(id(), 'pictures');
    case 'writeMediaSession':
      if (typeof params.session !== 'object' || params.session === null) throw new Error('writeMediaSession needs session');
      try {
        // the body is the session itself: its front tab and its tabs
        const answer = await media.writeMediaSession(id(), 'pictures', params.session);
        return { ok: true, partial: answer?.partial ?? false };
      } catch (error) {
        // a conflict is the page's to resolve: it gets the server's answer as it is
        if (error instanceof ApiError && error.status === 409) return error.body;
        throw error;
      }
    case 'listMediaFiles':
      return media.listMediaFiles(id(), 'pictures');
    case 'readMediaFile':
      return media.readMediaFile(id(), 'pictures', required(method, params, 'file'));
    case 'renameMediaFile':
      return media.retitleMediaFile(id(), 'pictures', required(method, params, 'file'), required(method, params, 'title'));
    case 'deleteMediaFile':
      await media.deleteMediaFile(id(), 'pictures', required(method, params, 'file'));
      return { deleted: true };
    case 'putMediaAsset': {
      await media.writeMediaAsset(id(), 'pictures', required(method, params, 'hash'), requiredBlob(method, params), 60_000);
      return { ok: true };
    }
    case 'readMediaAsset': {
      return { blob: await (await media.readMediaAsset(id(), 'pictures', required(method, params, 'hash'))).blob() };
    }
    case 'readClipboardImage': {
      if (!ctx.hasFocus()) throw new Error('readClipboardImage works only while the plugin has the focus — call it from a paste');
      const items = await navigator.clipboard.read();
      for (const item of items) {
        const type = item.types.find((t) => t.startsWith('image/'));
        if (type) return { type, blob: await item.getType(type) };
      }
      return null;
    }
    case 'readData':
      return plugins.readPluginData(ctx.pluginId, required(method, params, 'key'));
    case 'writeData':
      if (!('value' in params)) throw new Error('writeData needs value');
      await plugins.writePluginData(ctx.pluginId, required(method, params, 'key'), params.value);
      return { ok: true };
    case 'deleteData':
      return plugins.deletePluginData(ctx.pluginId, required(method, params, 'key'));
    case 'setChatTools': {
      const failure = checkLentTools(
        params.tools,
        PAGE_TOOLS.map((t) => t.name),
        await customToolNames(),
      );
      if (failure) throw new Error(failure);
      const purpose = params.for === 'agent' ? 'agent' : 'chat';
      const tools = lend({
        pluginId: ctx.pluginId,
        pageId: ctx.pageId,
        purpose,
        tools: lentTools(params.tools as Params[]),
        send: (callId, name, input) => ctx.sendEvent('host:chat-tool', { callId, name, input }),
      });
      return { tools };
    }
    case 'answerChatTool': {
      const callId = required(method, params, 'callId');
      const ok = answerFromPage(ctx.pluginId, ctx.pageId, callId, {
        output: typeof params.output === 'string' ? params.output : JSON.stringify(params.output ?? ''),
        isError: params.isError === true,
        ...(Array.isArray(params.images) ? { images: params.images } : {}),
      });
      return { ok };
    }
    case 'addKnowledge': {
      const name = required(method, params, 'name');
      const body = required(method, params, 'body');
      const answer = await remoteService.addPluginKnowledge(ctx.pluginId, { name, body, ...(typeof params.description === 'string' ? { description: params.description } : {}) });
      return { name: answer?.name ?? name, source: answer?.source ?? null, hasVector: answer?.hasVector === true };
    }
    case 'removeKnowledge': {
      const name = required(method, params, 'name');
      await remoteService.removePluginKnowledge(ctx.pluginId, name);
      return { removed: true };
    }
    case 'speak':
      await speakForPlugin(ctx.pluginName || ctx.pluginId, required(method, params, 'text'), { pace: params.pace, expressivity: optionalNumber(params, 'expressivity') });
      return { spoken: true };
    default:
      throw new Error(`${method} is not available in this build of the studio yet`);
  }
}
