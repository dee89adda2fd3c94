// The project's copies of the scenes a window shows (each as last read or
// written, with its revision), kept in the browser's IndexedDB so that a
// scene another window closed meanwhile can open again after this window's
// reload. A scene may be megabytes: session storage (a few megabytes for
// the whole page) keeps only which scenes a window shows, and a copy is
// written here only when its revision moves. Copies are shared by the
// page's windows (each is the project's own, whoever wrote it) and go a day
// after a window last showed them: an open window says so at every write and
// every hour, as it tells the server, which keeps a closed draft a day from
// the last time a window said it shows it.
import { logOnce } from '../../base/logOnce';

const DB = 'quorvane-three-d';
/** the copies, by [project, scene] */
const COPIES = 'scene-copies';
/** when a window last showed each scene, by [project, scene]: small, so written at every save */
const SHOWN = 'scene-shown';
const KEPT_MS = 24 * 60 * 60 * 1000;

/** What a copy is known by: its scene's id, and the project's revision of it. */
interface Copied {
  id: string;
  revision?: string;
}

let opened: Promise<IDBDatabase | null> | null = null;

function database(): Promise<IDBDatabase | null> {
  opened ??= new Promise((resolve) => {
    try {
      const open = indexedDB.open(DB, 1);
      open.onupgradeneeded = () => {
        open.result.createObjectStore(COPIES);
        open.result.createObjectStore(SHOWN);
      };
      open.onsuccess = () => {
        const db = open.result;
        // a newer page on another window asks for the database: this one lets go, and opens it again when next needed
        db.onversionchange = () => {
          db.close();
          opened = null;
        };
        resolve(db);
      };
      open.onerror = () => {
        logOnce('3D editor: the scenes this window shows cannot be kept for its reload', open.error);
        opened = null;
        resolve(null);
      };
    } catch (e) {
      logOnce('3D editor: the scenes this window shows cannot be kept for its reload', e);
      opened = null;
      resolve(null);
    }
  });
  return opened;
}

/** The revision of each copy this page wrote (or read), by project and scene: a copy is written again only when it moved. */
const held = new Map<string, string | undefined>();
const heldKey = (projectId: string, id: string) => `${projectId}\n${id}`;

/** Keeps the project's copies of `scenes`, shown now; those already kept at their revision are not written again. */
export function keepSceneCopies(projectId: string, scenes: Copied[]): void {
  const moved = scenes.filter((scene) => !held.has(heldKey(projectId, scene.id)) || held.get(heldKey(projectId, scene.id)) !== scene.revision);
  for (const scene of moved) held.set(heldKey(projectId, scene.id), scene.revision);
  const unheld = () => {
    for (const scene of moved) held.delete(heldKey(projectId, scene.id));
  };
  void database().then((db) => {
    if (!db) return;
    try {
      const tx = db.transaction([COPIES, SHOWN], 'readwrite');
      const at = Date.now();
      for (const scene of scenes) tx.objectStore(SHOWN).put(at, [projectId, scene.id]);
      for (const scene of moved) tx.objectStore(COPIES).put(scene, [projectId, scene.id]);
      tx.onerror = () => {
        unheld();
        logOnce('3D editor: a scene this window shows could not be kept for its reload', tx.error);
      };
    } catch (e) {
      unheld();
      logOnce('3D editor: a scene this window shows could not be kept for its reload', e);
    }
  });
}

/** The kept copies of the project's scenes `ids` (those there are), after clearing those no window showed for a day. */
export async function readSceneCopies<S extends Copied>(projectId: string, ids: string[]): Promise<Map<string, S>> {
  const found = new Map<string, S>();
  const db = await database();
  if (!db) return found;
  return new Promise((resolve) => {
    try {
      const tx = db.transaction([COPIES, SHOWN], 'readwrite');
      const copies = tx.objectStore(COPIES);
      const shown = tx.objectStore(SHOWN);
      const cutoff = Date.now() - KEPT_MS;
      const walk = shown.openCursor();
      walk.onsuccess = () => {
        const cursor = walk.result;
        if (!cursor) return;
        if (typeof cursor.value !== 'number' || cursor.value < cutoff) {
          copies.delete(cursor.primaryKey);
          cursor.delete();
        }
        cursor.continue();
      };
      for (const id of ids) {
        const read = copies.get([projectId, id]);
        read.onsuccess = () => {
          const scene = read.result as S | undefined;
          if (scene && typeof scene === 'object' && scene.id === id) {
            found.set(id, scene);
            held.set(heldKey(projectId, id), scene.revision);
          }
        };
      }
      tx.oncomplete = () => resolve(found);
      tx.onerror = () => logOnce('3D editor: the scenes this window showed could not be read', tx.error);
      tx.onabort = () => resolve(found);
    } catch (e) {
      logOnce('3D editor: the scenes this window showed could not be read', e);
      resolve(found);
    }
  });
}
