// What must be stopped when the runner leaves: the agent sessions and agent
// programs it started, so that none of them outlives it.
const stoppers = new Set();

// Registers `stop` until the returned function is called.
export function whileAlive(stop) {
  stoppers.add(stop);
  return () => stoppers.delete(stop);
}

export function stopEverything() {
  for (const stop of [...stoppers]) {
    stoppers.delete(stop);
    try {
      stop();
    } catch (error) {
      process.stderr.write(`runner: stopping failed: ${error?.message ?? error}\n`);
    }
  }
}
