// A model's shapes read in shapes.worker when the page can start workers, and
// on the page's thread otherwise (or when the worker fails), with the same numbers.
import { RequestWorker } from '../../platform/requestWorker';
import { shapeNumbers, type NumberArray, type ShapeNumbers, type ShapeNumbersAsk, type ShapesAnswer, type ShapesRequest } from './shapeNumbers';

const worker = new RequestWorker<Omit<ShapesRequest, 'id'>, ShapesAnswer>('shapes.worker.js');

/** A copy of the numbers, for the worker to own (the model keeps its own). */
const copy = <T extends NumberArray>(a: T): T => a.slice() as T;

export async function shapesOffThread(shapes: ShapeNumbersAsk[]): Promise<ShapeNumbers[]> {
  const sent = shapes.map((s) => ({
    position: { ...s.position, array: copy(s.position.array) },
    normal: s.normal && { ...s.normal, array: copy(s.normal.array) },
    index: s.index && copy(s.index),
  }));
  const transfer = sent.flatMap((s) => [s.position.array, s.normal?.array, s.index].filter((a) => a !== undefined).map((a) => a.buffer as ArrayBuffer));
  const answer = await worker.request({ shapes: sent }, transfer);
  if (!answer) return shapes.map(shapeNumbers);
  if ('error' in answer) throw new Error(answer.error);
  return answer.shapes;
}
