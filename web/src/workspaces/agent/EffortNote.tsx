// Under the composer: the reasoning effort a command-line agent's model uses
// when none is picked, as the agent itself tells it.
import { useEffect, useState } from 'react';
import { useApp } from '../../services/app';
import { isRunner } from '../../services/models/choice';
import * as claude from '../../platform/api/claude';
import { logOnce } from '../../services/failures';

export function EffortNote() {
  const chosen = useApp((s) => s.uiState['selected-model']) as { provider?: string; id?: string; effort?: string } | undefined;
  const [answer, setAnswer] = useState<claude.EffortDefault | null>(null);
  const provider = chosen?.provider ?? '';
  const model = chosen?.id ?? '';
  useEffect(() => {
    setAnswer(null);
    if (!isRunner(provider) || !model || chosen?.effort) return;
    let live = true;
    claude
      .effortDefault(provider, model)
      .then((a) => live && setAnswer(a ?? null))
      // without it the note says nothing of the default
      .catch((e: unknown) => {
        logOnce('effort note: the default effort was not read', e);
        if (live) setAnswer(null);
      });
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
