#!/usr/bin/env node
// A stand-in for the agent runner in the page's browser tests, for the frames
// the runner prints for what Claude Code does on its own (retries, sub-agents).
// It reads the turn request (one JSON line), appends it with its pid to
// $FAKE_RUNNER_LOG, and prints the frames the prompt names:
//
//   edit file     an Edit of notes.md, its result and a line of text
//   retry twice   two retry notices while the model refuses, then an error
//   sign in       the error of an agent that is not signed in
//   sub agent     one sub-agent with a tool step and a text step
//   slow agent    a sub-agent that starts, then waits for the file $FAKE_RUNNER_GO
//   anything else the text "you said: <prompt>"
//
// Its run id is the request's `resume` when there is one, so a resumed
// conversation keeps its session.
import fs from 'node:fs';
import readline from 'node:readline';

const frame = (event) => process.stdout.write(`data: ${JSON.stringify(event)}\n\n`);
const text = (content) => {
  frame({ event: 'stream_start', stream_type: 'message' });
  frame({ event: 'delta', stream_type: 'message', content });
  frame({ event: 'stream_end', stream_type: 'message', finish_reason: 'stop' });
};
const step = (fields) => frame({ event: 'agent_step', agent_type: 'general-purpose', ...fields });
const end = () => {
  frame({ event: 'usage', input_tokens: 12, output_tokens: 8, cache_read_input_tokens: 0, cache_creation_input_tokens: 0, total_cost_usd: 0.002 });
  frame({ event: 'run_complete', end_run: true, summary: '', subtype: 'success', num_turns: 1, duration_ms: 5 });
};

const until = (file) =>
  new Promise((resolve) => {
    const look = () => (fs.existsSync(file) ? resolve() : setTimeout(look, 50));
    look();
  });

async function turn(request) {
  const prompt = String(request.prompt ?? '');
  const runId = typeof request.resume === 'string' && request.resume ? request.resume : `fake-run-${process.pid}`;
  frame({ type: 'run_start', event: 'run_start', run_id: runId, model: request.model ?? 'fake', cwd: request.cwd ?? '', steer_channel: null });
  if (prompt === 'edit file') {
    const input = { file_path: 'notes.md', old_string: 'first line\nold middle\nlast line\n', new_string: 'first line\nnew middle\nadded line\nlast line\n' };
    frame({ event: 'tool_start', stream_type: 'tool', tool_id: 'toolu_edit', name: 'Edit', input });
    frame({ event: 'tool_result', stream_type: 'tool', tool_id: 'toolu_edit', output: 'The file notes.md has been updated.', is_error: false });
    text('Edited **notes.md**.');
  } else if (prompt === 'retry twice') {
    for (const attempt of [1, 2]) frame({ event: 'run_notice', level: 'warning', title: 'API retry', text: `attempt ${attempt} of 10 · status 529` });
    frame({ event: 'error', message: 'The model is overloaded (529). Try again later.', code: 'overloaded' });
  } else if (prompt === 'sign in') {
    frame({ event: 'error', message: 'Claude Code is not signed in.', code: 'auth_required' });
  } else if (prompt === 'sub agent' || prompt === 'slow agent') {
    const id = prompt === 'sub agent' ? 'agent-one' : 'agent-slow';
    step({ agent_id: id, step: 'start', task: 'Survey the project', brief: 'List what is in the project' });
    frame({ event: 'agents_tick', agents_active: 1, agents_total: 1 });
    step({ agent_id: id, step: 'tool', tool_id: `${id}-t1`, name: 'Read', detail: 'README.md' });
    step({ agent_id: id, step: 'tool_end', tool_id: `${id}-t1`, name: 'Read' });
    if (prompt === 'slow agent') await until(process.env.FAKE_RUNNER_GO);
    step({ agent_id: id, step: 'text', text: 'A README and three sources.' });
    step({ agent_id: id, step: 'end', text: 'The project holds a README and three sources.', tokens: 321 });
    frame({ event: 'agents_tick', agents_active: 0, agents_total: 1 });
    text('The agent looked: a README and three sources.');
  } else {
    text(`you said: ${prompt}`);
  }
  end();
}

const lines = readline.createInterface({ input: process.stdin });
lines.once('line', (line) => {
  const request = JSON.parse(line);
  if (process.env.FAKE_RUNNER_LOG) fs.appendFileSync(process.env.FAKE_RUNNER_LOG, JSON.stringify({ pid: process.pid, request }) + '\n');
  turn(request).then(() => process.exit(0));
});
