// Cross-workspace actions: a workspace offers what it opens (a file kind in its
// editor) here, and another workspace lists the offers without importing it.
// The workbench registers every workspace's offers at start.

/** An editor that opens files of one kind, for the accounts that see it. */
export interface FileOpener {
  /** the menu entry, e.g. "Open in Design Editor" */
  label: string;
  /** whether it opens this project path */
  opens(path: string): boolean;
  open(path: string): void;
}

const openers: FileOpener[] = [];

export function offerFileOpener(opener: FileOpener): void {
  if (!openers.some((o) => o.label === opener.label)) openers.push(opener);
}

/** The editors that open this path, in the order they were offered. */
export function fileOpenersFor(path: string): FileOpener[] {
  return openers.filter((o) => o.opens(path));
}
