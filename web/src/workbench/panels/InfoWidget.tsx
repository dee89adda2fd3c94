import { useEffect, useRef, useState } from 'react';
import { Cpu, MemoryStick, Network } from 'lucide-react';
import { inDesktopApp } from '../../platform/bridge';
import type { MachineSample } from '../../platform/commands';
import { pollVitals } from '../../services/vitals';
import { useApp } from '../../services/app';
import { ProblemReport } from './ProblemReport';
import '../../ui/settings.css';
import { indexStats } from '../../platform/api/search';
import { loadedValue, useLoad } from '../../ui/load';

const gib = (bytes?: number) => (bytes === undefined ? '–' : (bytes / 1024 ** 3).toFixed(1));

interface IndexStats {
  file_count?: number;
  directory_count?: number;
  symbol_count?: number;
  relation_count?: number;
}

/** The open project's index counts, read again when the project changes. */
function useIndexStats(): IndexStats | null {
  const project = useApp((s) => s.project?.path);
  // without counts (no project, or a failed read) the widget shows dashes
  const [stats] = useLoad(() => (project ? indexStats() : Promise.resolve(null)), [project]);
  return loadedValue(stats, null);
}

function Vitals() {
  const [sample, setSample] = useState<MachineSample | null>(null);
  useEffect(() => pollVitals(setSample), []);
  const cpu = sample?.cpu;
  const mem = sample?.memory;
  return (
    <>
      <div className="vital">
        <Cpu size={13} aria-hidden="true" />
        <span>{cpu?.name ?? 'CPU'}</span>
        <strong>{cpu?.machinePct != null ? `${Math.round(cpu.machinePct)}%` : '–'}</strong>
      </div>
      <div className="vital">
        <MemoryStick size={13} aria-hidden="true" />
        <span>Memory</span>
        <strong>
          {gib(mem?.used)} / {gib(mem?.total)} GiB
        </strong>
      </div>
      {sample?.gpu && (
        <div className="vital">
          <span>{sample.gpu.name ?? 'GPU'}</span>
          <strong>{sample.gpu.busyPct != null ? `${Math.round(sample.gpu.busyPct)}%` : '–'}</strong>
        </div>
      )}
    </>
  );
}

/**
 * The machine's vitals (the desktop app alone can read them), the project's
 * index, and the problem report: a strip under the title bar.
 */
export function InfoWidget() {
  const stats = useIndexStats();
  const [reporting, setReporting] = useState(false);
  const reportButton = useRef<HTMLButtonElement>(null);
  const refocus = useRef(false);
  useEffect(() => {
    // a closed report hands the focus back to the button that opened it
    if (reporting || !refocus.current) return;
    refocus.current = false;
    reportButton.current?.focus();
  }, [reporting]);
  return (
    <aside className="info-widget" aria-label="Info">
      {inDesktopApp() ? <Vitals /> : <div className="muted">Machine vitals need the Quorvane desktop app.</div>}
      {stats && (
        <div className="vital" aria-label="Project index">
          <Network size={13} aria-hidden="true" />
          <span>Index</span>
          <strong>
            {stats.file_count ?? 0} files · {stats.symbol_count ?? 0} symbols · {stats.relation_count ?? 0} links
          </strong>
        </div>
      )}
      {reporting ? (
        <ProblemReport
          onClose={() => {
            refocus.current = true;
            setReporting(false);
          }}
        />
      ) : (
        <button ref={reportButton} type="button" className="link-button info-report" onClick={() => setReporting(true)}>
          Report a problem…
        </button>
      )}
    </aside>
  );
}
