// A language server that answers as a test scripts it, through the page's
// bridge like the real one: stdio with the protocol's framing. The test's
// cli.mjs sets `globalThis.script` and imports this module. The script's
// members, each optional:
//   flood: messages of each kind sent once the first file is opened
//   definition(root, uri): the answer to a definition question
//   formatting(root, uri): the answer to a format request
//   rename(root, uri, position, newName): the answer to a rename
// Any other question is answered with null.
const script = globalThis.script ?? {};
let root = '';
let input = Buffer.alloc(0);
let flooded = false;

function send(message) {
  const body = JSON.stringify({ jsonrpc: '2.0', ...message });
  process.stdout.write(`Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`);
}

function flood(uri, count) {
  for (let i = 0; i < count; i++) {
    send({ method: 'window/showMessage', params: { type: 1, message: `message ${i + 1} of ${count}` } });
    send({ method: 'window/logMessage', params: { type: 1, message: `log ${i + 1} of ${count}` } });
    const diagnostic = { range: { start: { line: 0, character: 0 }, end: { line: 0, character: 6 } }, severity: 2, message: `diagnostic ${i + 1} of ${count}` };
    send({ method: 'textDocument/publishDiagnostics', params: { uri, diagnostics: [diagnostic] } });
  }
}

function answer(message) {
  const p = message.params ?? {};
  const uri = p.textDocument?.uri;
  switch (message.method) {
    case 'initialize':
      root = p.rootUri ?? '';
      return {
        capabilities: { textDocumentSync: 1, definitionProvider: true, referencesProvider: true, renameProvider: true, documentFormattingProvider: true },
      };
    case 'textDocument/definition':
      return script.definition?.(root, uri) ?? null;
    case 'textDocument/formatting':
      return script.formatting?.(root, uri) ?? null;
    case 'textDocument/rename':
      return script.rename?.(root, uri, p.position, p.newName) ?? null;
    case 'shutdown':
      return null;
    default:
      return null;
  }
}

process.stdin.on('data', (chunk) => {
  input = Buffer.concat([input, chunk]);
  for (;;) {
    const end = input.indexOf('\r\n\r\n');
    if (end < 0) return;
    const length = Number(/Content-Length: *(\d+)/i.exec(input.subarray(0, end).toString())[1]);
    if (input.length < end + 4 + length) return;
    const message = JSON.parse(input.subarray(end + 4, end + 4 + length).toString());
    input = input.subarray(end + 4 + length);
    if (message.method === 'exit') process.exit(0);
    if (message.method === 'textDocument/didOpen' && script.flood && !flooded) {
      flooded = true;
      flood(message.params.textDocument.uri, script.flood);
    }
    if (message.id !== undefined && message.method) send({ id: message.id, result: answer(message) });
  }
});
