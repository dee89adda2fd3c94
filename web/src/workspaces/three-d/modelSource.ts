// Where a model of the 3D editor lives (the asset library or the open
// project), and the addresses of its bytes, its side files and its saved unwrap.
import { rawFileAddress } from '../../platform/api/files';
import { threeDModelAddress } from '../../platform/api/threeD';

export { readBytes } from '../../platform/http';
import { bytesResponse } from '../../platform/http';
import { logOnce } from '../../base/logOnce';
import type { TreeNode } from '../../services/app';
import { filesInTree } from '../../services/tree';

export type ModelSource = { from: 'library'; name: string } | { from: 'project'; path: string };

export const MODEL_FILE = /\.(glb|gltf)$/i;
export const UNWRAP_EXTENSION = '.qvuv';
// The library keeps only pictures and buffers as a model's own files: there
// the unwrap (the same bytes) is a buffer by its name.
const LIBRARY_UNWRAP_EXTENSION = '.qvuv.bin';
const LAYOUT_PICTURE_EXTENSION = '.uv.png';

const raw = rawFileAddress;
const asset = threeDModelAddress;
const baseName = (path: string) => path.split('/').pop() ?? path;

/** The largest model the editor opens: a larger one would hold the tab for long, reading and parsing it, or bring it down. */
export const MODEL_MAX_BYTES = 256 * 1024 * 1024;

/** A model's bytes; one larger than the editor opens is refused by its size, before its body is read. */
export async function readModelBytes(address: string, name: string, signal?: AbortSignal): Promise<ArrayBuffer> {
  const response = await bytesResponse(address, signal);
  const size = Number(response.headers.get('Content-Length'));
  if (size > MODEL_MAX_BYTES) {
    // the rest of the body is not read: the server stops sending it
    void response.body?.cancel().catch((e: unknown) => logOnce('3D editor: the body of a model too large to open could not be let go', e));
    throw new Error(`${name} is ${Math.floor(size / (1024 * 1024))} MB; the 3D editor opens models up to ${MODEL_MAX_BYTES / (1024 * 1024)} MB.`);
  }
  return response.arrayBuffer();
}

export function modelName(source: ModelSource): string {
  return baseName(source.from === 'library' ? source.name : source.path);
}

/**
 * The model's bytes. With `project` (the project the model was opened in) a project model is read
 * only while that project is the open one: files of two projects share their paths, and another
 * window may have opened another project since.
 */
export function modelAddress(source: ModelSource, project?: string): string {
  return source.from === 'library' ? asset(source.name) : raw(source.path, project);
}

/** A file a .gltf names beside itself (buffers, textures); of a project model, named as its model is. */
export function resourceAddress(source: ModelSource, name: string, project?: string): string {
  if (source.from === 'library') return `${asset(source.name)}/files/${encodeURIComponent(baseName(name))}`;
  const folder = source.path.includes('/') ? source.path.slice(0, source.path.lastIndexOf('/') + 1) : '';
  return raw(folder + name.replace(/^\.\//, ''), project);
}

/**
 * A file kept beside the model: `<model><ending>` in the project, the library model's own file of
 * that name. With `project` (the project the model was opened in) a project file is read or
 * written only while that project is the open one: files of two projects share their paths.
 */
function besideAddress(source: ModelSource, ending: string, project?: string): string {
  return source.from === 'library' ? `${asset(source.name)}/files/${encodeURIComponent(modelName(source) + ending)}` : raw(source.path + ending, project);
}

/** The unwrap is saved beside the model: `<model>.qvuv` in the project, the own file `<model>.qvuv.bin` of a library model. */
export function unwrapAddress(source: ModelSource, project?: string): string {
  return besideAddress(source, source.from === 'library' ? LIBRARY_UNWRAP_EXTENSION : UNWRAP_EXTENSION, project);
}

export function unwrapFileName(source: ModelSource): string {
  return modelName(source) + (source.from === 'library' ? LIBRARY_UNWRAP_EXTENSION : UNWRAP_EXTENSION);
}

/** The picture of the UV layout, beside the model as `<model>.uv.png` in either place. */
export function layoutPictureAddress(source: ModelSource, project?: string): string {
  return besideAddress(source, LAYOUT_PICTURE_EXTENSION, project);
}

export function layoutPictureName(source: ModelSource): string {
  return modelName(source) + LAYOUT_PICTURE_EXTENSION;
}

/** The model files of the project tree, by path (a node's id is its path in the project). */
export function modelsInTree(tree: TreeNode[]): string[] {
  return filesInTree(tree, (n) => MODEL_FILE.test(n.name));
}
