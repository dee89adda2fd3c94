// One-shot questions about Claude Code: each answer is one JSON value.
import os from 'node:os';
import { claudeProgram, isFile } from '../env.mjs';
import { PushQueue } from '../queue.mjs';
import { lastWords, runClaude } from './cli.mjs';
import { baseOptions, loadClaudeSdk, newAbortController, systemPromptOption } from './session.mjs';

export const CLAUDE_PROVIDER = { id: 'claude_code', label: 'Claude Code' };

export function claudeProviderEntry(base = process.env) {
  const path = base.QUORVANE_CLAUDE_CLI;
  return { id: CLAUDE_PROVIDER.id, installed: Boolean(path && isFile(path)), label: CLAUDE_PROVIDER.label };
}

const failure = (error) => ({ error, ok: false });

// Opens a session that is never given a message, asks it, and stops it.
async function askSession(request, ask, extra = {}) {
  const program = claudeProgram();
  if (program.error) return failure(program.error);
  const loaded = await loadClaudeSdk();
  if (loaded.error) return failure(loaded.error);
  const abortController = newAbortController();
  const input = new PushQueue();
  const query = loaded.sdk.query({
    prompt: input,
    options: {
      ...baseOptions({
        program: program.path,
        cwd: typeof request.cwd === 'string' && request.cwd ? request.cwd : os.tmpdir(),
        model: request.model,
        resume: request.resume,
        abortController,
      }),
      ...extra,
    },
  });
  try {
    return await ask(query);
  } catch (error) {
    return failure(`Claude Code did not answer: ${error?.message ?? error}`);
  } finally {
    input.end();
    abortController.abort();
  }
}

function accountAvailable(info) {
  if (!info || typeof info !== 'object') return false;
  if (info.apiProvider && info.apiProvider !== 'firstParty') return true;
  return Boolean(info.email || info.tokenSource || info.apiKeySource);
}

async function authCommand(words, { terminal = false, limitMs } = {}) {
  const program = claudeProgram();
  if (program.error) return failure(program.error);
  const run = await runClaude(program.path, words, { terminal, limitMs });
  if (run.error) return failure(`claude ${words.join(' ')} could not start: ${run.error}`);
  if (run.timedOut) return failure(`claude ${words.join(' ')} did not finish in time`);
  if (run.code === 0) return { ok: true };
  return failure(lastWords(run.output) || `claude ${words.join(' ')} ended with exit code ${run.code}`);
}

export async function claudeOneShot(request) {
  switch (request.op) {
    case 'list-models':
      return askSession(request, async (query) => {
        const models = await query.supportedModels();
        return {
          models: (Array.isArray(models) ? models : []).map((model) => ({
            id: model.value,
            label: model.displayName ?? model.value,
            description: model.description ?? null,
          })),
        };
      });
    case 'account-status':
      if (process.env.QUORVANE_CLAUDE_API_KEY) return { available: true, ok: true, source: 'api_key' };
      return askSession(request, async (query) => {
        const account = await query.accountInfo();
        return { account: account ?? null, available: accountAvailable(account), ok: true };
      });
    case 'usage':
      return askSession(request, async (query) => ({
        ok: true,
        ...(await query.usage_EXPERIMENTAL_MAY_CHANGE_DO_NOT_RELY_ON_THIS_API_YET({ skipBehaviors: true })),
      }));
    case 'effort-default':
      return askSession(request, async (query) => {
        const models = await query.supportedModels();
        const wanted = typeof request.model === 'string' && request.model ? request.model : null;
        const model = wanted ? models.find((entry) => entry.value === wanted || entry.resolvedModel === wanted) : models[0];
        if (!model) return failure(wanted ? `Claude Code does not offer the model ${wanted}` : 'Claude Code offers no model');
        return {
          effort: null,
          model: model.value,
          ok: true,
          supported_effort_levels: model.supportedEffortLevels ?? [],
          supports_effort: model.supportsEffort === true,
        };
      });
    case 'context-usage':
      return askSession(
        request,
        async (query) => ({
          ok: true,
          ...(await query.getContextUsage({ detail: request.detail === 'summary' ? 'summary' : 'full' })),
        }),
        { systemPrompt: systemPromptOption(request) },
      );
    case 'login':
      if (typeof request.api_key === 'string') {
        return failure('Claude Code takes an API key from Settings → Providers (Anthropic), not through its login');
      }
      return authCommand(['auth', 'login'], { terminal: true });
    case 'logout':
    case 'claude-logout':
      return authCommand(['auth', 'logout']);
    default:
      return failure(`unknown op: ${request.op}`);
  }
}
