// The command-line agents the server runs: Claude Code and the agents over
// the agent client protocol, found or not, each switched on or off; Claude
// Code may also run on the stored Anthropic key.
import { useState } from 'react';
import { loadedValue, useLoad } from '../../../ui/load';
import { loadModels } from '../../../services/models/models';
import { ClaudeSignIn } from '../../../workspaces/agent/ClaudeSignIn';
import { errorText, Group, ReadNote } from './parts';
import * as claude from '../../../platform/api/claude';

function Switch({ label, checked, disabled, onChange }: { label: string; checked: boolean; disabled?: boolean; onChange: (on: boolean) => void }) {
  return <input type="checkbox" role="switch" aria-label={label} checked={checked} disabled={disabled} onChange={(e) => onChange(e.target.checked)} />;
}

export function CliAgents() {
  // a failed read again keeps the agents listed beside its reason
  const [read, , reread] = useLoad(() => claude.runnerProviders(), [], { keep: true, keepOnFailure: true, inFront: true });
  const answer = loadedValue<claude.RunnerProviders | null>(read, null);
  const [toggleError, setToggleError] = useState<string | null>(null);
  const error = toggleError ?? (read.state === 'failed' ? read.error : null);
  const toggle = async (provider: string, on: boolean) => {
    setToggleError(null);
    try {
      await claude.enableRunnerProvider(provider, on);
      await reread();
      void loadModels();
    } catch (e) {
      setToggleError(errorText(e));
    }
  };
  const rows = answer?.providers ?? [];
  return (
    <Group title="CLI agents" description="Coding agents installed on this machine that the studio runs for you. Their models appear in every model picker while they are on.">
      {!answer && !error && <ReadNote>Looking for the agents on this machine…</ReadNote>}
      {answer?.error && <ReadNote error>{answer.error}</ReadNote>}
      {answer?.switches_problem && <ReadNote error>{answer.switches_problem}</ReadNote>}
      {answer && !rows.length && !answer.error && <ReadNote>No command-line agent was found on this machine.</ReadNote>}
      {rows.map((p) => {
        const isClaude = p.id === 'claude_code';
        const on = claude.runnerProviderOn(answer, p);
        const name = p.label ?? p.id;
        return (
          <div key={p.id} className="models-row" role="group" aria-label={name}>
            <div className="models-row-head">
              <span className="provider-icon provider-icon-letter" aria-hidden="true">
                {name.slice(0, 1)}
              </span>
              <div className="models-row-title">
                <div className="models-row-name">{name}</div>
                <div className="models-row-sub">{p.installed ? 'Found on this machine' : 'Not found on this machine'}</div>
              </div>
              <Switch label={`Use ${name}`} checked={on && p.installed !== false} disabled={!p.installed} onChange={(v) => void toggle(p.id, v)} />
            </div>
            {isClaude && p.installed && on && (
              <>
                {answer?.anthropic_connected && (
                  <label className="models-check">
                    <Switch label="Run Claude Code on my Anthropic key" checked={answer.claude_code_api_key === true} onChange={(v) => void toggle('claude_code:api_key', v)} />
                    Run Claude Code on my Anthropic key instead of its own sign-in
                  </label>
                )}
                {answer?.claude_code_api_key !== true && <ClaudeSignIn />}
              </>
            )}
          </div>
        );
      })}
      {error && <ReadNote error>{error}</ReadNote>}
    </Group>
  );
}
