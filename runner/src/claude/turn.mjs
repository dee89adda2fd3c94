// Code turns, bridged chats ("ask") and home doors of Claude Code.
import { ClientToolDesk, PermissionDesk } from '../permissions.mjs';
import { ClientTools } from './client_tools.mjs';
import { ClaudeSession } from './session.mjs';

const INPUT_CLOSED = "The Studio closed the turn's input; the turn was stopped.";

// Opens the session and lets the runner stop it; a session that cannot start
// ends its one turn with the reason and resolves the work. Gives whether it
// opened.
async function openSession(session, { out, context, resolve, afterEnd = () => {} }) {
  context.stop = (reason) => session.stop(reason);
  const failure = await session.open();
  if (!failure) return true;
  out.error(failure);
  out.runComplete({ subtype: 'error' });
  afterEnd();
  resolve();
  return false;
}

// Runs one turn (kind "turn") or one bridged chat (kind "ask"); resolves when
// its last frame is out.
export function runClaudeTurn({ request, out, input, kind, context }) {
  return new Promise((resolve) => {
    const channel = process.env.QUORVANE_PERMISSION_CHANNEL ?? '';
    const asking = kind === 'turn';
    const desk = asking ? new PermissionDesk(out, channel) : null;
    const toolDesk = asking ? new ClientToolDesk(out, channel) : null;
    const clientTools = asking ? ClientTools.from(request, toolDesk) : null;
    const session = new ClaudeSession({
      out,
      request,
      mode: kind,
      desk,
      clientTools,
      onDead: () => resolve(),
    });
    openSession(session, { out, context, resolve }).then((opened) => {
      if (!opened) return;
      session.beginTurn(request.prompt, request.images);
      if (!asking) return; // a bridged chat reads nothing more
      input.onLine((line) => {
        if (!line) return;
        if (line.op === 'permission') desk.answer(line);
        else if (line.op === 'tool_result') toolDesk.answer(line);
        else if (line.op === 'steer') session.steer(line);
      });
      input.onEnd(() => session.stop(INPUT_CLOSED));
    });
  });
}

// A home door: one session for the whole conversation; every turn ends with
// run_complete and the ": home-turn-end" marker.
export function runClaudeDoor({ request, out, input, context }) {
  return new Promise((resolve) => {
    const channel = process.env.QUORVANE_PERMISSION_CHANNEL ?? '';
    const desk = new PermissionDesk(out, channel);
    let inputEnded = false;
    const session = new ClaudeSession({
      out,
      request,
      mode: 'door',
      desk,
      onTurnEnd: () => {
        out.comment('home-turn-end');
        if (inputEnded && session.turns.length === 0) session.stop('The door was closed.');
      },
      onDead: () => resolve(),
    });
    openSession(session, { out, context, resolve, afterEnd: () => out.comment('home-turn-end') }).then((opened) => {
      if (!opened) return;
      session.beginTurn(request.prompt, request.images);
      input.onLine((line) => {
        if (!line) return;
        if (line.op === 'turn') {
          session.useModel(line.model);
          session.beginTurn(line.prompt, line.images);
        } else if (line.op === 'interrupt') session.interrupt();
        else if (line.op === 'permission') desk.answer(line);
        else if (line.op === 'steer') session.steer(line);
      });
      input.onEnd(() => {
        inputEnded = true;
        // The door is closed: the turn under way may finish, but no answer can
        // reach it any more, so its open questions are denied.
        desk.denyAll();
        if (session.turns.length === 0) session.stop('The door was closed.');
      });
    });
  });
}
