// open_in_3d_editor opens a model file of the project in the 3D editor, and
// answers what it holds; texture_from_pictures lays pictures on a model there.
import { ApiError } from '../../platform/http';
import { bringSceneForward, openModelInEditor } from '../../workspaces/three-d/requests';
import { sceneTabs, sceneTitle } from '../../workspaces/three-d/sceneTabs';
import { whenEditor } from '../../workspaces/three-d/editors';
import { needEditorShown } from '../../workspaces/three-d/editorShown';
import { isSide, settleSides, type PictureAsk, type PictureSide } from '../../workspaces/three-d/pictureSides';
import { gltfFacts } from '../../workspaces/three-d/gltfFacts';
import { text } from './input';
import { projectFile } from './projectFile';

async function exists(path: string): Promise<boolean> {
  try {
    const response = await projectFile(path, 30_000);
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
  needEditorShown();
  const bytes = new Uint8Array(await (await projectFile(path, 60_000)).arrayBuffer());
  const facts = gltfFacts(bytes);
  const folder = path.includes('/') ? path.slice(0, path.lastIndexOf('/') + 1) : '';
  const missing: string[] = [];
  for (const uri of facts.uris) {
    const name = decodeURIComponent(uri).replace(/^\.\//, '');
    if (!(await exists(folder + name))) missing.push(name);
  }
  openModelInEditor({ from: 'project', path });
  const object =
    facts.name ??
    path
      .split('/')
      .pop()!
      .replace(/\.[^.]+$/, '');
  const parts = [`Opened ${object} in the 3D editor`];
  parts.push(facts.animations.length ? `with its animations ${facts.animations.join(', ')}` : 'with no animations');
  const said = `${parts.join(' ')}${missing.length ? `; these files it names were not found: ${missing.join(', ')}` : ''}.`;
  return { said, object, animations: facts.animations, missing };
}

/** How long the model may take to open before the texturing gives up on it. */
const OPEN_WAIT_MS = 120_000;

function askedPictures(input: Record<string, unknown>): PictureAsk[] {
  const list = Array.isArray(input.pictures) ? input.pictures : [];
  const pictures = list.flatMap((p): PictureAsk[] => {
    if (typeof p === 'string' && p.trim()) return [{ path: p.trim(), side: null }];
    if (p && typeof p === 'object' && typeof (p as { path?: unknown }).path === 'string') {
      const side = (p as { side?: unknown }).side;
      return [{ path: (p as { path: string }).path.trim(), side: isSide(side) ? side : null }];
    }
    return [];
  });
  if (pictures.length === 0) throw new Error('Send pictures: the picture files of the model, one to four.');
  return pictures;
}

const bare = (name: string) => name.replace(/\.[^.]+$/, '');

/** The scene tab whose object is meant: by name, else the one in front, else the only one. */
function chosenObject(object: string): { tab: string; name: string } {
  const objects = sceneTabs.getState().tabs.flatMap((t) => t.scene.doc.objects.slice(0, 1).map((o) => ({ tab: t.scene.id, name: o.name, title: sceneTitle(t.scene) })));
  const names = objects.map((o) => o.name).join(', ');
  if (object) {
    const wanted = object.toLowerCase();
    const found = objects.find((o) => [o.name, bare(o.name), o.title].some((n) => n.toLowerCase() === wanted));
    if (found) return found;
    throw new Error(
      objects.length ? `There is no object ${object} in the 3D editor; it holds ${names}.` : `There is no object ${object} in the 3D editor: its scenes are empty. Send model to bring one in.`,
    );
  }
  const front = objects.find((o) => o.tab === sceneTabs.getState().front);
  if (front) return front;
  if (objects.length === 1) return objects[0];
  if (objects.length === 0) throw new Error("The 3D editor's scene is empty: send model to bring a model file in and texture it.");
  throw new Error(`Say which object to texture: the 3D editor holds ${names}.`);
}

function saidOf(name: string, unwrapped: boolean, sides: PictureSide[]): string {
  const laid = sides.map((s) => `${s.path} from the ${s.side}${s.from === 'name' ? ' (read from its name)' : s.from === 'order' ? ' (the next free side)' : ''}`);
  const guessed = sides.filter((s) => s.guessed).map((s) => s.side);
  const listed = guessed.length > 1 ? `${guessed.slice(0, -1).join(', ')} and ${guessed.at(-1)}` : guessed[0];
  const check = guessed.length ? ` The ${listed} ${guessed.length === 1 ? 'side was a guess' : 'sides were guesses'}: check ${guessed.length === 1 ? 'it' : 'them'} on the model.` : '';
  return `Textured ${name} in the 3D editor${unwrapped ? ', unwrapped first as it had no UVs' : ', on its own UVs'}: laid ${laid.join('; ')}.${check}`;
}

export async function textureFromPictures(input: Record<string, unknown>): Promise<unknown> {
  needEditorShown();
  const pictures = askedPictures(input);
  const model = text(input, 'model');
  const baseTone = input.base_tone !== false;
  if (model && /\.fbx$/i.test(model)) throw new Error(`${model} is an FBX model; this 3D editor opens .glb and .gltf files. Convert it to GLB first.`);
  const target = model ? { tab: openModelInEditor({ from: 'project', path: model }), name: model.split('/').pop()! } : chosenObject(text(input, 'object'));
  bringSceneForward(target.tab);
  const editor = await whenEditor(target.tab, target.name, OPEN_WAIT_MS);
  const sides = settleSides(pictures);
  const { unwrapped } = await editor.texture({ pictures: sides, baseTone });
  return { said: saidOf(target.name, unwrapped, sides), object: target.name, unwrapped, sides: sides.map(({ path, side, guessed }) => ({ path, side, guessed })) };
}
