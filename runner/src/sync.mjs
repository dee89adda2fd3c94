// Tells the server which files a turn wrote, so its index catches up. A failed
// call-back costs one line on stderr and nothing else.

export async function reportWrittenFiles(paths, base = process.env) {
  const url = base.QUORVANE_SYNC_URL;
  if (!url || paths.length === 0) return;
  const headers = { 'content-type': 'application/json' };
  if (base.QUORVANE_LOCAL_TOKEN) headers['x-quorvane-token'] = base.QUORVANE_LOCAL_TOKEN;
  try {
    const response = await fetch(url, {
      method: 'POST',
      headers,
      body: JSON.stringify({ paths }),
      signal: AbortSignal.timeout(10_000),
    });
    if (!response.ok) process.stderr.write(`runner: file sync answered ${response.status}\n`);
    await response.body?.cancel();
  } catch (error) {
    process.stderr.write(`runner: file sync failed: ${error?.message ?? error}\n`);
  }
}
