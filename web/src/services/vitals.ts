// Machine vitals while the vitals view is shown: one sample, then the next a
// second after each answer; a null answer stops; leaving stops the sampler.
import { hasCore } from '../platform/bridge';
import { machineSample, machineStop, type MachineSample } from '../platform/commands';

export function pollVitals(onSample: (sample: MachineSample) => void): () => void {
  if (!hasCore()) return () => {};
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const tick = async () => {
    const sample = await machineSample();
    if (stopped || !sample) return;
    onSample(sample);
    timer = setTimeout(() => void tick(), 1000);
  };
  void tick();
  return () => {
    stopped = true;
    if (timer) clearTimeout(timer);
    machineStop();
  };
}
