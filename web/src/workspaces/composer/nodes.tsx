// The canvas's node drawings. Texts from a run (prompts, outputs, tool
// results) are always rendered as text, never as markup.
import { memo, type ReactNode } from 'react';
import { Handle, NodeResizer, Position, type NodeProps } from '@xyflow/react';
import type { CanvasNodeData } from './document';
import { useRun } from './runStore';

type P = NodeProps & { data: CanvasNodeData };

const KIND_WORDS: Record<string, string> = {
  agent: 'Agent',
  linear_pipeline: 'Pipeline',
  parallel_pipeline: 'Parallel pipeline',
  feedback_loop: 'Feedback loop',
  route: 'Route',
  message_trigger: 'Message Trigger',
  image_input: 'Image input',
  text_output: 'Text output',
  events_output: 'Events output',
  chat_output: 'Chat output',
  group: 'Group',
  flow: 'Sub-flow',
  tool: 'Tool',
};

export function kindWord(kind: string): string {
  return KIND_WORDS[kind] ?? kind.replace(/_/g, ' ');
}

function Badge({ id }: { id: string }) {
  const badge = useRun((v) => v.badges[id]);
  if (!badge || !badge.text) return null;
  return <span className={`composer-badge is-${badge.status}`}>{badge.text}</span>;
}

function useStatusClass(id: string, selected: boolean | undefined, extra = ''): string {
  const status = useRun((v) => v.badges[id]?.status);
  return `composer-node ${extra} ${status ? `is-${status}` : ''} ${selected ? 'is-selected' : ''}`;
}

function Header({ id, data }: { id: string; data: CanvasNodeData }) {
  return (
    <div className="composer-node-head">
      <span className="composer-node-kind">{kindWord(data.kind)}</span>
      <Badge id={id} />
      <div className="composer-node-label">{data.label}</div>
    </div>
  );
}

function CheckNote({ data }: { data: CanvasNodeData }) {
  return typeof data.checkError === 'string' && data.checkError ? (
    <div className="composer-node-error" role="alert">
      {data.checkError}
    </div>
  ) : null;
}

export const PlainNode = memo(function PlainNode({ id, data, selected }: P) {
  const model = typeof data.props?.modelId === 'string' ? data.props.modelId : '';
  return (
    <div className={useStatusClass(id, selected)} data-node-kind={data.kind}>
      <Handle type="target" position={Position.Left} />
      <Header id={id} data={data} />
      {model && <div className="composer-node-meta">{model}</div>}
      <CheckNote data={data} />
      {data.kind === 'agent' && <Handle type="target" id="images" position={Position.Bottom} className="composer-handle-images" title="images" />}
      <Handle type="source" position={Position.Right} />
    </div>
  );
});

export const TriggerNode = memo(function TriggerNode({ id, data, selected }: P) {
  const message = typeof data.props?.message === 'string' ? data.props.message : '';
  return (
    <div className={useStatusClass(id, selected, 'is-trigger')} data-node-kind={data.kind}>
      <Header id={id} data={data} />
      <div className={message.trim() ? 'composer-node-body' : 'composer-node-body is-empty'}>{message.trim() ? message : 'No message yet'}</div>
      <CheckNote data={data} />
      <Handle type="source" position={Position.Right} />
    </div>
  );
});

export const ImageInputNode = memo(function ImageInputNode({ id, data, selected }: P) {
  const images = Array.isArray(data.props?.images) ? data.props.images : [];
  return (
    <div className={useStatusClass(id, selected)} data-node-kind={data.kind}>
      <Header id={id} data={data} />
      <div className="composer-node-meta">{images.length ? `${images.length} picture${images.length === 1 ? '' : 's'}` : 'No pictures'}</div>
      <Handle type="source" position={Position.Right} />
    </div>
  );
});

/** The frame every output node shares: resizable, fed from the left. */
function OutputFrame({ id, data, selected, min, children }: { id: string; data: CanvasNodeData; selected: boolean | undefined; min: [number, number]; children: ReactNode }) {
  return (
    <div className={useStatusClass(id, selected, 'is-output')} data-node-kind={data.kind}>
      <NodeResizer isVisible={!!selected} minWidth={min[0]} minHeight={min[1]} />
      <Handle type="target" position={Position.Left} />
      <Header id={id} data={data} />
      {children}
    </div>
  );
}

export const TextOutputNode = memo(function TextOutputNode({ id, data, selected }: P) {
  const text = useRun((v) => v.texts[id] ?? '');
  return (
    <OutputFrame id={id} data={data} selected={selected} min={[180, 120]}>
      <div className={`composer-output-text nodrag nowheel ${text ? '' : 'is-empty'}`} data-testid="text-output">
        {text || 'The output of a run shows here.'}
      </div>
    </OutputFrame>
  );
});

export const EventsOutputNode = memo(function EventsOutputNode({ id, data, selected }: P) {
  const entries = useRun((v) => v.events[id]);
  return (
    <OutputFrame id={id} data={data} selected={selected} min={[220, 140]}>
      <ol className="composer-events nodrag nowheel" data-testid="events-output">
        {!entries?.length && <li className="is-empty">Events of a run show here.</li>}
        {entries?.map((e) => (
          <li key={e.n} className={`is-${e.family}`} title={e.detail}>
            <span className="composer-event-n">{e.n}</span>
            <span className="composer-event-text">{e.text}</span>
          </li>
        ))}
      </ol>
    </OutputFrame>
  );
});

export const ChatOutputNode = memo(function ChatOutputNode({ id, data, selected }: P) {
  const lines = useRun((v) => v.chats[id]);
  return (
    <OutputFrame id={id} data={data} selected={selected} min={[240, 160]}>
      <div className="composer-chat nodrag nowheel" data-testid="chat-output">
        {!lines?.length && <div className="is-empty">The conversation of a run shows here.</div>}
        {lines?.map((line, i) => (
          <div key={i} className={`composer-chat-line is-${line.role}`}>
            <span className="composer-chat-who">{line.role === 'user' ? 'input' : line.agent}</span>
            <span className="composer-chat-text">{line.text}</span>
          </div>
        ))}
      </div>
    </OutputFrame>
  );
});

export const ContainerNode = memo(function ContainerNode({ id, data, selected }: P) {
  return (
    <div className={useStatusClass(id, selected, 'is-container')} data-node-kind={data.kind}>
      <NodeResizer isVisible={!!selected} minWidth={200} minHeight={120} />
      <Handle type="target" position={Position.Left} />
      <Header id={id} data={data} />
      <Handle type="source" position={Position.Right} />
    </div>
  );
});

export const NODE_TYPES = {
  default: PlainNode,
  message_trigger: TriggerNode,
  image_input: ImageInputNode,
  text_output: TextOutputNode,
  events_output: EventsOutputNode,
  chat_output: ChatOutputNode,
  parallel_pipeline: ContainerNode,
  group: ContainerNode,
  flow: ContainerNode,
};
