import { useEffect, useState } from 'react';
import { Cpu, MemoryStick } from 'lucide-react';
import { inDesktopApp } from '../platform/bridge';
import type { MachineSample } from '../platform/commands';
import { pollVitals } from '../services/vitals';

const gib = (bytes?: number) => (bytes === undefined ? '–' : (bytes / 1024 ** 3).toFixed(1));

/** The machine's vitals while shown; the desktop app alone can read them. */
export function InfoWidget() {
  const [sample, setSample] = useState<MachineSample | null>(null);
  useEffect(() => pollVitals(setSample), []);
  if (!inDesktopApp()) {
    return (
      <aside className="info-widget" aria-label="Info">
        <div className="muted">Machine vitals need the Quorvane desktop app.</div>
      </aside>
    );
  }
  const cpu = sample?.cpu;
  const mem = sample?.memory;
  return (
    <aside className="info-widget" aria-label="Info">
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
    </aside>
  );
}
