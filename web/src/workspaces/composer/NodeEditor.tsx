// The property editor of the selected node, drawn from the palette's
// description of its kind; kinds the palette leaves out get their own few.
import type { CanvasNode, PaletteComponent, PaletteProperty } from './document';
import { ModelIdField } from '../../ui/ModelPicker';
import { kindWord } from './nodes';

const OWN_PROPERTIES: Record<string, PaletteProperty[]> = {
  message_trigger: [{ key: 'message', label: 'Message', field: 'textarea', placeholder: 'What the flow starts with' }],
  events_output: ['Stream', 'Legs', 'Tools', 'Lifecycle', 'Pipeline', 'Memory'].map((w) => ({ key: `show${w}`, label: `Show ${w.toLowerCase()}`, field: 'toggle', default: true })),
  agent: [
    { key: 'systemPrompt', label: 'System prompt', field: 'textarea' },
    { key: 'modelId', label: 'Model', field: 'model' },
    { key: 'maxSteps', label: 'Max Steps', field: 'number', default: 50 },
  ],
  feedback_loop: [{ key: 'maxIterations', label: 'Max Iterations', field: 'number', default: 3 }],
};

function Field({ property, value, props, onChange }: { property: PaletteProperty; value: unknown; props: Record<string, unknown>; onChange: (value: unknown) => void }) {
  const id = `composer-prop-${property.key}`;
  const options = property.optionsBy ? (property.optionsBy.map[String(props[property.optionsBy.key] ?? '')] ?? []) : (property.options ?? []);
  let input;
  switch (property.field) {
    case 'textarea':
      input = <textarea id={id} rows={5} value={typeof value === 'string' ? value : ''} placeholder={property.placeholder} onChange={(e) => onChange(e.target.value)} />;
      break;
    case 'number':
      input = (
        <input
          id={id}
          type="number"
          value={typeof value === 'number' ? value : ''}
          placeholder={property.placeholder}
          onChange={(e) => onChange(e.target.value === '' ? undefined : Number(e.target.value))}
        />
      );
      break;
    case 'toggle':
      return (
        <label className="composer-toggle">
          <input type="checkbox" checked={value === undefined ? property.default === true : value === true} onChange={(e) => onChange(e.target.checked)} />
          {property.label}
        </label>
      );
    case 'select':
      input = (
        <select id={id} value={typeof value === 'string' ? value : ''} onChange={(e) => onChange(e.target.value)}>
          <option value="">—</option>
          {options.map((o) => (
            <option key={o} value={o}>
              {o}
            </option>
          ))}
        </select>
      );
      break;
    case 'color':
      input = <input id={id} type="color" value={typeof value === 'string' ? value : '#888888'} onChange={(e) => onChange(e.target.value)} />;
      break;
    case 'image_list': {
      const list = Array.isArray(value) ? (value as unknown[]).map(String) : [];
      input = (
        <textarea
          id={id}
          rows={3}
          value={list.join('\n')}
          placeholder="One picture address a line"
          onChange={(e) =>
            onChange(
              e.target.value
                .split('\n')
                .map((l) => l.trim())
                .filter(Boolean),
            )
          }
        />
      );
      break;
    }
    default:
      if (property.field === 'model') {
        input = <ModelIdField id={id} value={typeof value === 'string' && value ? value : null} onChange={(m) => onChange(m ?? '')} />;
        break;
      }
      input = (
        <input
          id={id}
          type="text"
          value={typeof value === 'string' ? value : value === undefined || value === null ? '' : String(value)}
          placeholder={property.placeholder ?? (property.field === 'model' ? 'provider model id' : undefined)}
          onChange={(e) => onChange(e.target.value)}
          spellCheck={false}
        />
      );
  }
  return (
    <div className="composer-field">
      <label htmlFor={id}>{property.label}</label>
      {input}
    </div>
  );
}

export function NodeEditor({
  node,
  component,
  onChange,
}: {
  node: CanvasNode;
  component: PaletteComponent | undefined;
  nodes: CanvasNode[];
  onChange: (patch: { label?: string; props?: Record<string, unknown> }) => void;
}) {
  const kind = node.data.kind;
  const properties = component?.properties.length ? component.properties : (OWN_PROPERTIES[kind] ?? []);
  const props = node.data.props ?? {};
  return (
    <aside className="composer-editor" aria-label="Node properties">
      <div className="composer-editor-kind">{kindWord(kind)}</div>
      <div className="composer-field">
        <label htmlFor="composer-node-label">Label</label>
        <input id="composer-node-label" type="text" value={node.data.label} onChange={(e) => onChange({ label: e.target.value })} />
      </div>
      {properties.map((p) => (
        <Field
          key={p.key}
          property={p}
          value={props[p.key]}
          props={props}
          onChange={(value) => {
            const next = { ...props };
            if (value === undefined) delete next[p.key];
            else next[p.key] = value;
            onChange({ props: next });
          }}
        />
      ))}
      {!properties.length && <p className="composer-muted">This node has no settings.</p>}
    </aside>
  );
}
