// The clips of the video editor's bin: the playable files under video/media.
import type { TreeNode } from '../../services/app';
import { filesInTree } from '../../services/tree';

const PLAYABLE = /\.(mp4|m4v|webm|mov|mkv|mp3|wav|ogg|oga|m4a|flac)$/i;
export const AUDIO_ONLY = /\.(mp3|wav|ogg|oga|m4a|flac)$/i;
export const CLIP_FOLDER = 'video/media';

/** The playable files below video/media in the project tree, by path (a node's id is its path in the project). */
export function clipsInTree(tree: TreeNode[]): string[] {
  return filesInTree(tree, (n) => n.id.startsWith(`${CLIP_FOLDER}/`) && PLAYABLE.test(n.name));
}
