// What a glTF document (text or binary) says about itself, read without loading it.
/** What a glTF document says about itself: its object's name, animations and the files it names. */
export interface GltfFacts {
  name: string | null;
  animations: string[];
  uris: string[];
}

function readJson(bytes: Uint8Array): unknown {
  const isGlb = bytes.length >= 20 && bytes[0] === 0x67 && bytes[1] === 0x6c && bytes[2] === 0x54 && bytes[3] === 0x46;
  if (!isGlb) return JSON.parse(new TextDecoder().decode(bytes));
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const length = view.getUint32(12, true);
  const type = view.getUint32(16, true);
  // the first chunk of a binary glTF is its JSON
  if (type !== 0x4e4f534a || 20 + length > bytes.length) throw new Error('The model file is damaged: its first part is not the glTF JSON.');
  return JSON.parse(new TextDecoder().decode(bytes.subarray(20, 20 + length)));
}

export function gltfFacts(bytes: Uint8Array): GltfFacts {
  let doc: Record<string, unknown>;
  try {
    doc = readJson(bytes) as Record<string, unknown>;
  } catch (e) {
    throw new Error(`The model could not be read: ${e instanceof Error ? e.message : String(e)}`);
  }
  const list = (key: string) => (Array.isArray(doc[key]) ? (doc[key] as Record<string, unknown>[]) : []);
  const scenes = list('scenes');
  const sceneIndex = typeof doc.scene === 'number' ? doc.scene : 0;
  const scene = scenes[sceneIndex];
  const nodes = list('nodes');
  const firstNode = Array.isArray(scene?.nodes) && typeof scene.nodes[0] === 'number' ? nodes[scene.nodes[0] as number] : nodes[0];
  const name = (typeof scene?.name === 'string' && scene.name) || (typeof firstNode?.name === 'string' && firstNode.name) || null;
  const animations = list('animations').map((a, i) => (typeof a.name === 'string' && a.name ? a.name : `Animation ${i + 1}`));
  const uris = [...list('buffers'), ...list('images')].map((b) => b.uri).filter((u): u is string => typeof u === 'string' && !!u && !/^data:/i.test(u));
  return { name, animations, uris };
}
