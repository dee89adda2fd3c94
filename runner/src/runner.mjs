// The agent runner: started by the server and the task daemon for one piece
// of agent work. It reads one JSON request from stdin and answers on stdout:
// frames ("data: {...}" and a blank line) for turns, doors, bridged chats and
// sign-ins, or exactly one JSON value for a one-shot question.
import { Input, Output, parseObject } from './io.mjs';
import { providerOf, requestKind } from './request.mjs';
import { answerOneShot } from './oneshot.mjs';
import { runStream } from './streams.mjs';
import { stopEverything } from './lifetime.mjs';

const ONE_SHOT_LIMIT_MS = 50_000;
// After a stop, the work gets this long to print its last frame.
const STOP_GRACE_MS = 5_000;
// ... and its agents this long to end their turn themselves: the server that
// sent the stop may be gone, and no agent may outlive it by much.
const AGENT_GRACE_MS = 1_000;

const out = new Output();
const input = new Input();
// What the running work needs from the top: how to stop it, and how to end
// it with its last frame when something breaks.
const context = { kind: null, finished: false, stop: null };

// Whether the work's last frame is already out (a turn's run_complete, a
// sign-in's login_done): a fault after it is no failure of the work.
function lastFrameOut() {
  if (context.kind === 'turn' || context.kind === 'ask') return out.lastEvent === 'run_complete';
  if (context.kind === 'sign-in') return out.lastEvent === 'login_done';
  return false;
}

function finishWith(message) {
  if (context.finished || lastFrameOut()) return;
  context.finished = true;
  if (context.kind === 'one-shot' || context.kind === null) out.answer({ error: message, ok: false });
  else if (context.kind === 'sign-in') out.frame({ event: 'login_done', ok: false, error: message });
  else {
    out.error(message);
    out.runComplete({ subtype: 'error' });
    if (context.kind === 'door') out.comment('home-turn-end');
  }
}

async function exit(code) {
  stopEverything();
  await out.flush();
  process.exit(code);
}

out.onClosed = () => {
  // Nobody reads any more: stop the agent and leave without a word.
  context.finished = true;
  if (context.stop) context.stop('The reader of the runner went away.');
  stopEverything();
  setTimeout(() => process.exit(0), 200).unref();
};

function fault(error) {
  process.stderr.write(`runner: ${error?.stack ?? error}\n`);
  const done = context.finished || lastFrameOut();
  if (context.stop) context.stop(`The agent runner failed: ${error?.message ?? error}`);
  finishWith(`The agent runner failed: ${error?.message ?? error}`);
  exit(done ? 0 : 1);
}
process.on('uncaughtException', fault);
process.on('unhandledRejection', fault);

function onSignal() {
  const reason = 'The agent runner was stopped.';
  if (context.stop) {
    context.stop(reason);
    setTimeout(stopEverything, AGENT_GRACE_MS).unref();
  } else {
    finishWith(reason);
    exit(0);
  }
  setTimeout(() => {
    finishWith(reason);
    exit(0);
  }, STOP_GRACE_MS).unref();
}
process.on('SIGTERM', onSignal);
process.on('SIGINT', onSignal);

async function main() {
  const { text, withNewline } = await input.request();
  const request = parseObject(text.trim());
  if (!request) {
    context.kind = withNewline ? 'turn' : 'one-shot';
    finishWith('the runner expects one JSON object as its request');
    return exit(0);
  }
  context.kind = requestKind(request);
  if (context.kind === 'one-shot') {
    let timer;
    const limit = new Promise((resolve) => {
      timer = setTimeout(() => resolve({ error: `The agent did not answer ${request.op} within ${ONE_SHOT_LIMIT_MS / 1000} seconds`, ok: false }), ONE_SHOT_LIMIT_MS);
    });
    const answer = await Promise.race([answerOneShot(request), limit]);
    clearTimeout(timer);
    if (!context.finished) {
      context.finished = true;
      out.answer(answer);
    }
    // The one-shot's agent sessions are stopped with it.
    if (context.stop) context.stop('the answer is out');
    return exit(0);
  }
  await runStream({ request, kind: context.kind, provider: providerOf(request), out, input, context });
  context.finished = true;
  return exit(0);
}

main().catch(fault);
