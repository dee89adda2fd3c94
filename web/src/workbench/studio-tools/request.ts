// A Studio request as the event stream carries it, and the answer it gets.
export interface StudioRequest {
  id: string;
  name: string;
  input: Record<string, unknown>;
  /** the conversation whose agent asked, when it said */
  conversation: string | null;
}

export interface StudioAnswer {
  output: unknown;
  is_error: boolean;
}

export function readRequest(payload: Record<string, unknown>): StudioRequest | null {
  if (typeof payload.id !== 'string' || !payload.id || typeof payload.name !== 'string') return null;
  const input = payload.input && typeof payload.input === 'object' && !Array.isArray(payload.input) ? (payload.input as Record<string, unknown>) : {};
  const conversation = typeof payload.conversation_id === 'string' && payload.conversation_id ? payload.conversation_id : null;
  return { id: payload.id, name: payload.name, input, conversation };
}
