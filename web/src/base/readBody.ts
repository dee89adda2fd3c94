// A response's body read piece by piece, so a large answer can show how far
// it has come and be given up (through its request's signal) on the way.

/** The whole body; `progress` hears the bytes so far and the whole when the answer states it. */
export async function readBody(response: Response, progress?: (received: number, total: number | null) => void): Promise<ArrayBuffer> {
  const stated = Number(response.headers.get('content-length'));
  const total = Number.isFinite(stated) && stated > 0 ? stated : null;
  if (!response.body) {
    const whole = await response.arrayBuffer();
    progress?.(whole.byteLength, total);
    return whole;
  }
  const reader = response.body.getReader();
  const pieces: Uint8Array[] = [];
  let received = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    pieces.push(value);
    received += value.byteLength;
    progress?.(received, total);
  }
  const out = new Uint8Array(received);
  let at = 0;
  for (const p of pieces) {
    out.set(p, at);
    at += p.byteLength;
  }
  return out.buffer;
}
