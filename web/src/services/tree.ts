// Looking through the project tree the server sends (a node's id is its path in the project).
import type { TreeNode } from './app';

/** The paths of the files that `keep` accepts, sorted. */
export function filesInTree(tree: TreeNode[], keep: (file: TreeNode) => boolean): string[] {
  const out: string[] = [];
  const walk = (nodes: TreeNode[]) => {
    for (const n of nodes) {
      if (n.children) walk(n.children);
      else if (keep(n)) out.push(n.id);
    }
  };
  walk(tree);
  return out.sort();
}
