// open_in_3d_editor opens a model file of the project in the 3D editor, and
// answers what it holds; texture_from_pictures is refused with why.
import { api, ApiError } from '../net/http';
import { appStore } from '../state/app';
import { openModelInEditor } from '../three-d/requests';
import { gltfFacts } from '../three-d/gltfFacts';
import { text } from './tools';

const raw = (path: string) => `/api/files/raw?path=${encodeURIComponent(path)}`;

async function exists(path: string): Promise<boolean> {
  try {
    const response = await api.response(raw(path), { timeoutMs: 30_000 });
    void response.body?.cancel();
    return true;
  } catch (e) {
    if (e instanceof ApiError && e.status === 404) return false;
    throw e;
  }
}

export async function openIn3dEditor(input: Record<string, unknown>): Promise<unknown> {
  const path = text(input, 'path');
  if (!path) throw new Error('Nothing to open: the request names no model.');
  if (/\.fbx$/i.test(path)) throw new Error(`${path} is an FBX model; this 3D editor opens .glb and .gltf files. Convert it to GLB first.`);
  const bytes = new Uint8Array(await (await api.response(raw(path), { timeoutMs: 60_000 })).arrayBuffer());
  const facts = gltfFacts(bytes);
  const folder = path.includes('/') ? path.slice(0, path.lastIndexOf('/') + 1) : '';
  const missing: string[] = [];
  for (const uri of facts.uris) {
    const name = decodeURIComponent(uri).replace(/^\.\//, '');
    if (!(await exists(folder + name))) missing.push(name);
  }
  openModelInEditor({ from: 'project', path });
  const object = facts.name ?? path.split('/').pop()!.replace(/\.[^.]+$/, '');
  const parts = [`Opened ${object} in the 3D editor`];
  parts.push(facts.animations.length ? `with its animations ${facts.animations.join(', ')}` : 'with no animations');
  const said = `${parts.join(' ')}${missing.length ? `; these files it names were not found: ${missing.join(', ')}` : ''}.`;
  return { said, object, animations: facts.animations, missing };
}

export async function textureFromPictures(): Promise<unknown> {
  if (!appStore.getState().visited.includes('three-d'))
    throw new Error("The 3D editor has not been opened in this window yet: switch_studio with 'three-d' opens it, then try again.");
  throw new Error('This 3D editor cannot texture a model from pictures yet; open the pictures in the media editor and the model in the 3D editor instead.');
}
