// Under the composer: the reasoning effort a command-line agent's model uses
// when none is picked, as the agent itself tells it.
import { useEffect, useState } from 'react';
import { api } from '../../platform/http';
import { useApp } from '../../services/app';
import { isRunner } from '../../services/models/choice';

interface EffortDefault {
  ok?: boolean;
  effort?: string | null;
  supports_effort?: boolean;
  supported_effort_levels?: string[];
}

export function EffortNote() {
  const chosen = useApp((s) => s.uiState['selected-model']) as { provider?: string; id?: string; effort?: string } | undefined;
  const [answer, setAnswer] = useState<EffortDefault | null>(null);
  const provider = chosen?.provider ?? '';
  const model = chosen?.id ?? '';
  useEffect(() => {
    setAnswer(null);
    if (!isRunner(provider) || !model || chosen?.effort) return;
    let live = true;
    api
      .get<EffortDefault>(`/api/claude/effort-default?provider=${encodeURIComponent(provider)}&model=${encodeURIComponent(model)}`, { timeoutMs: 60_000 })
      .then((a) => live && setAnswer(a ?? null))
      .catch(() => live && setAnswer(null));
    return () => {
      live = false;
    };
  }, [provider, model, chosen?.effort]);
  if (!answer || answer.ok === false || !answer.supports_effort) return null;
  const levels = answer.supported_effort_levels ?? [];
  return (
    <span className="agent-effort" title={levels.length ? `Levels: ${levels.join(', ')}` : undefined}>
      Reasoning effort: {answer.effort ?? 'the model’s default'}
    </span>
  );
}
