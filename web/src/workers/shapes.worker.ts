// Reads a model's shapes off the page's thread as it opens. In: {id, shapes}
// (copies of each shape's numbers, handed over). Out: {id, shapes} (the plain
// numbers, fingerprints and bounds, handed back) or {id, error}.
import { shapeBuffers, shapeNumbers, type ShapesAnswer, type ShapesRequest } from '../workspaces/three-d/shapeNumbers';

const scope = self as unknown as { onmessage: ((e: MessageEvent<ShapesRequest>) => void) | null; postMessage(m: ShapesAnswer, transfer?: Transferable[]): void };
scope.onmessage = (e) => {
  const { id } = e.data;
  try {
    const shapes = e.data.shapes.map(shapeNumbers);
    scope.postMessage({ id, shapes }, shapeBuffers(shapes));
  } catch (error) {
    scope.postMessage({ id, error: error instanceof Error ? error.message : String(error) });
  }
};
