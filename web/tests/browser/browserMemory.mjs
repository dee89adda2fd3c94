// The browser's memory as the kernel counts it: the resident sizes of every
// process the test started but the server, summed, and their peaks since a
// reset (clear_refs). A decode the page makes shows here whichever of the
// browser's processes holds it.
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';

/**
 * The browser's processes: every descendant of this test process but the
 * server; with `kind` ('renderer', 'gpu-process', ...) only those of that kind.
 */
function browserProcesses(s, kind) {
  const children = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      children.set(parent, [...(children.get(parent) ?? []), Number(name)]);
    } catch {
      // a process that ended while the list was read
    }
  }
  const found = [process.pid];
  for (let i = 0; i < found.length; i++) found.push(...(children.get(found[i]) ?? []));
  return found.slice(1).filter((pid) => pid !== s.server.child.pid && (!kind || processKind(pid) === kind));
}

/** A browser process's `--type` ('renderer', 'gpu-process', ...); the browser's own has none. */
function processKind(pid) {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, 'utf8').match(/--type=([a-z-]+)/)?.[1] ?? 'browser';
  } catch {
    return null;
  }
}

const statusKiB = (pid, field) => {
  try {
    return Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`${field}:\\s+(\\d+)`))?.[1] ?? 0);
  } catch {
    return 0;
  }
};

/**
 * Starts counting each browser process's peak afresh; answers their resident
 * sum now, in MiB (of the processes of `kind` alone, when given).
 */
export function resetBrowserPeaks(s, kind) {
  let now = 0;
  for (const pid of browserProcesses(s)) {
    if (!kind || processKind(pid) === kind) now += statusKiB(pid, 'VmRSS');
    try {
      writeFileSync(`/proc/${pid}/clear_refs`, '5');
    } catch {
      // gone meanwhile
    }
  }
  return now / 1024;
}

/** The sum of the browser processes' peaks (those of `kind` alone, when given) since the reset, in MiB. */
export const browserPeaksMiB = (s, kind) => browserProcesses(s, kind).reduce((sum, pid) => sum + statusKiB(pid, 'VmHWM'), 0) / 1024;

/** A PNG of the size its header says and no pixels: enough for a reader that looks at the header first. */
export function headerOnlyPng(width, height) {
  const table = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (bytes) => {
    let c = 0xffffffff;
    for (const b of bytes) c = table[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const out = Buffer.alloc(body.length + 8);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc(body), body.length + 4);
    return out;
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 6, 0, 0, 0], 8);
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', ihdr), chunk('IEND', Buffer.alloc(0))]);
}
