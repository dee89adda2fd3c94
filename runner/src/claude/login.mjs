// The Studio's sign-in of Claude Code: `claude auth login` runs while the
// page shows its address and passes the code on.
import { claudeProgram } from '../env.mjs';
import { firstHttpsUrl, lastWords, plainText, startClaude } from './cli.mjs';

export function runSignIn({ out, input, context }) {
  return new Promise((resolve) => {
    const program = claudeProgram();
    if (program.error) {
      out.frame({ event: 'login_done', ok: false, error: program.error });
      resolve();
      return;
    }
    const child = startClaude(program.path, ['auth', 'login'], { terminal: true });
    let output = '';
    let urlSent = false;
    let ended = false;
    let stoppedWith = null;

    const done = (ok, error) => {
      if (ended) return;
      ended = true;
      out.frame({ event: 'login_done', ok, error: ok ? null : error });
      resolve();
    };
    const stop = (reason) => {
      if (ended || stoppedWith) return;
      stoppedWith = reason;
      child.kill('SIGTERM');
    };
    context.stop = stop;

    const take = (chunk) => {
      output += chunk;
      if (urlSent) return;
      const url = firstHttpsUrl(plainText(output));
      // An address is only whole once the line that holds it has ended.
      if (url && plainText(output).includes(`${url}\n`)) {
        urlSent = true;
        out.frame({ event: 'login_url', url });
      }
    };
    child.stdout.on('data', take);
    child.stderr.on('data', take);
    child.stdin.on('error', () => {});
    child.on('error', (error) => done(false, `Claude Code's login could not start: ${error.message}`));
    child.on('close', (code) => {
      if (!urlSent) {
        const url = firstHttpsUrl(plainText(output));
        if (url) out.frame({ event: 'login_url', url });
      }
      if (stoppedWith) done(false, stoppedWith);
      else if (code === 0) done(true, null);
      else done(false, lastWords(output) || `claude auth login ended with exit code ${code}`);
    });

    input.onLine((line) => {
      if (!line) return;
      if (line.op === 'code' && typeof line.code === 'string') {
        // A terminal's Enter is a carriage return; a plain pipe reads lines.
        child.stdin.write(`${line.code.trim()}${child.viaTerminal ? '\r' : '\n'}`);
      } else if (line.op === 'cancel') {
        stop('The sign-in was cancelled.');
      }
    });
    input.onEnd(() => stop('The sign-in was cancelled.'));
  });
}
