// The Studio's own settings files that the server names in the runner's
// environment: read afresh for each session; a file not there is no setting.
import fs from 'node:fs';

/** The file's text; null when no file is named, it is not there, or it cannot be read (said on `warn`). */
export function readUserFile(file, what, warn) {
  if (!file) return null;
  try {
    return fs.readFileSync(file, 'utf8');
  } catch (error) {
    if (error?.code !== 'ENOENT') warn(`runner: ${what} was not read: ${error?.message ?? error}`);
    return null;
  }
}
