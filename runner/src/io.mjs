// The runner's two ends: one writer owns stdout (frames for streams, one JSON
// value for one-shot answers), one reader splits stdin into the first request
// and the answer lines that follow it.

export class Output {
  constructor(stream = process.stdout) {
    this.stream = stream;
    this.closed = false;
    this.onClosed = null;
    this.lastEvent = null; // the event of the last frame, so a late fault adds no second end
    this.turnFailed = false; // an error frame since the last run_complete
    // A reader that went away (EPIPE) ends the runner quietly: nobody is left
    // to tell anything.
    stream.on('error', (error) => {
      if (this.closed) return;
      this.closed = true;
      if (this.onClosed) this.onClosed(error);
    });
  }

  write(text) {
    if (this.closed) return;
    try {
      this.stream.write(text);
    } catch (error) {
      this.closed = true;
      if (this.onClosed) this.onClosed(error);
    }
  }

  // One server-sent-event frame: "data: " and compact JSON, then a blank line.
  frame(event) {
    this.lastEvent = event.event ?? null;
    if (event.event === 'error') this.turnFailed = true;
    this.write(`data: ${JSON.stringify(event)}\n\n`);
  }

  // An event-stream comment, such as the door's turn markers.
  comment(text) {
    this.write(`: ${text}\n\n`);
  }

  // The whole answer of a one-shot request.
  answer(value) {
    this.write(JSON.stringify(value));
  }

  error(message, code) {
    const frame = { event: 'error', message: String(message) };
    if (code) frame.code = code;
    this.frame(frame);
  }

  // A turn that reported an error never ends as a success, whoever ends it.
  runComplete(fields = {}) {
    const frame = { event: 'run_complete', end_run: true, summary: '', ...fields };
    if (this.turnFailed && (frame.subtype === undefined || frame.subtype === 'success')) frame.subtype = 'error';
    this.turnFailed = false;
    this.frame(frame);
  }

  // Resolves once everything written so far has been handed to the system.
  flush() {
    if (this.closed) return Promise.resolve();
    return new Promise((resolve) => {
      try {
        this.stream.write('', () => resolve());
      } catch {
        resolve();
      }
    });
  }
}

// Reads the request (the text up to the first line feed, or to the end of the
// input when none comes) and then hands on every further line. Callers never
// wait for the end of the input before they start their work.
export class Input {
  constructor(stream = process.stdin) {
    this.buffer = '';
    this.ended = false;
    this.firstResolve = null;
    this.first = new Promise((resolve) => {
      this.firstResolve = resolve;
    });
    this.firstTaken = false;
    this.pendingLines = [];
    this.lineHandler = null;
    this.endHandlers = [];
    stream.setEncoding('utf8');
    stream.on('data', (chunk) => this.take(chunk));
    stream.on('end', () => this.end());
    stream.on('error', () => this.end());
  }

  take(chunk) {
    this.buffer += chunk;
    for (let at = this.buffer.indexOf('\n'); at >= 0; at = this.buffer.indexOf('\n')) {
      const line = this.buffer.slice(0, at);
      this.buffer = this.buffer.slice(at + 1);
      this.deliver(line, true);
    }
  }

  end() {
    if (this.ended) return;
    this.ended = true;
    const rest = this.buffer;
    this.buffer = '';
    if (!this.firstTaken || rest.trim() !== '') this.deliver(rest, false);
    for (const handler of this.endHandlers) handler();
  }

  deliver(text, withNewline) {
    if (!this.firstTaken) {
      this.firstTaken = true;
      this.firstResolve({ text, withNewline });
      return;
    }
    if (text.trim() === '') return;
    if (this.lineHandler) this.lineHandler(text);
    else this.pendingLines.push(text);
  }

  // The first request as { text, withNewline }.
  request() {
    return this.first;
  }

  // Every later line, as parsed JSON (lines that are not JSON objects are
  // passed as null so a caller can still refuse them).
  onLine(handler) {
    this.lineHandler = (text) => handler(parseObject(text));
    const queued = this.pendingLines;
    this.pendingLines = [];
    for (const text of queued) this.lineHandler(text);
  }

  onEnd(handler) {
    if (this.ended) handler();
    else this.endHandlers.push(handler);
  }
}

export function parseObject(text) {
  try {
    const value = JSON.parse(text);
    return value !== null && typeof value === 'object' && !Array.isArray(value) ? value : null;
  } catch {
    return null;
  }
}
