// The page's own event bus: server events, reconnections, task topics.
type Handler = (payload: unknown) => void;

const handlers = new Map<string, Set<Handler>>();

export function on(topic: string, handler: Handler): () => void {
  let set = handlers.get(topic);
  if (!set) handlers.set(topic, (set = new Set()));
  set.add(handler);
  return () => set.delete(handler);
}

export function emit(topic: string, payload?: unknown): void {
  for (const handler of [...(handlers.get(topic) ?? [])]) {
    try {
      handler(payload);
    } catch (error) {
      queueMicrotask(() => {
        throw error;
      });
    }
  }
}
