// A call of one MCP tool through the host, and its result as the server sent
// it: text, pictures, structured content and whether the tool reported an error.
import { useState } from 'react';
import { Field } from '../../../ui/form';
import { callMcpTool, type McpCallResult, type McpTool } from '../../../platform/api/mcp';
import { useLeavingCall } from '../../../ui/useLeavingCall';

export type { McpTool };

type CallResult = McpCallResult;

function ResultView({ result }: { result: CallResult }) {
  const parts = Array.isArray(result.content) ? result.content : [];
  const images = parts.filter((p) => p.type === 'image' && typeof p.data === 'string' && /^image\/(png|jpeg|gif|webp)$/.test(p.mimeType ?? ''));
  const texts = parts.filter((p) => p.type !== 'image').map((p) => p.text ?? p.resource?.text ?? p.resource?.uri ?? `(${p.type ?? 'unknown'} content)`);
  return (
    <div aria-label="Call result">
      {result.isError && (
        <p className="form-refusal" role="alert">
          The tool reported an error.
        </p>
      )}
      {texts.length > 0 && <pre className={`set-output${result.isError ? ' error' : ''}`}>{texts.join('\n')}</pre>}
      {images.length > 0 && (
        <div className="set-images">
          {images.map((p, i) => (
            <img key={i} alt={`Picture ${i + 1} of the result`} src={`data:${p.mimeType};base64,${p.data}`} />
          ))}
        </div>
      )}
      {result.structuredContent !== undefined && (
        <>
          <div className="form-label" style={{ marginTop: 8 }}>
            Structured content
          </div>
          <pre className="set-output">{JSON.stringify(result.structuredContent, null, 2)}</pre>
        </>
      )}
      {!texts.length && !images.length && result.structuredContent === undefined && <p className="set-row-note">The tool answered with no content.</p>}
    </div>
  );
}

function argumentValue(raw: string, type?: string): unknown {
  if (type === 'number' || type === 'integer') return raw.trim() !== '' && Number.isFinite(Number(raw)) ? Number(raw) : raw;
  if (type === 'boolean') return raw === 'true' ? true : raw === 'false' ? false : raw;
  if (type === 'object' || type === 'array') {
    try {
      return JSON.parse(raw);
    } catch {
      return raw;
    }
  }
  return raw;
}

export function McpCall({ tool }: { tool: McpTool }) {
  const props = tool.input_schema?.properties ?? {};
  const [values, setValues] = useState<Record<string, string>>({});
  const [result, setResult] = useState<CallResult | null>(null);
  const [refusal, setRefusal] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const leaving = useLeavingCall();
  const call = async () => {
    setBusy(true);
    setRefusal(null);
    setResult(null);
    const args: Record<string, unknown> = {};
    for (const [name, spec] of Object.entries(props)) if ((values[name] ?? '') !== '') args[name] = argumentValue(values[name]!, spec.type);
    const signal = leaving.begin();
    try {
      setResult(await callMcpTool(tool.server, tool.tool, args, signal));
    } catch (e) {
      setRefusal(signal.aborted ? 'Stopped.' : e instanceof Error ? e.message : String(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <section className="set-panel" aria-label={`Call ${tool.name}`}>
      <h3>
        Call <code>{tool.tool}</code> on {tool.server}
      </h3>
      {tool.description && <p className="set-row-note">{tool.description}</p>}
      <div className="form-grid">
        {Object.entries(props).map(([name, spec]) => (
          <Field key={name} label={`${name}${tool.input_schema?.required?.includes(name) ? ' *' : ''}`} name={name} hint={spec.description ?? spec.type}>
            <input type="text" aria-label={`Argument ${name}`} value={values[name] ?? ''} onChange={(e) => setValues({ ...values, [name]: e.target.value })} />
          </Field>
        ))}
      </div>
      <div className="form-actions">
        <button type="button" className="text-button primary" disabled={busy} onClick={() => void call()}>
          {busy ? 'Calling…' : 'Call'}
        </button>
        {busy && (
          <button type="button" className="text-button" onClick={leaving.stop}>
            Stop
          </button>
        )}
      </div>
      {refusal && (
        <p className="form-refusal form-refusal-line" role="alert">
          {refusal}
        </p>
      )}
      {result && <ResultView result={result} />}
    </section>
  );
}
