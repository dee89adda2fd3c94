// The frame vocabulary every agent's turn shares: run_start once, text and
// reasoning in streams that open and close around their deltas.

export class StreamFrames {
  constructor({ emit, thinking }) {
    this.emit = emit;
    this.showReasoning = thinking !== false;
    this.started = false;
    this.open = null; // the stream type now open, "message" or "reasoning"
  }

  runStart(fields) {
    if (this.started) return;
    this.started = true;
    this.emit({ type: 'run_start', event: 'run_start', ...fields });
  }

  // A stream opens for a new piece of text; `newBlock` says that it begins a
  // text block of its own (a paragraph to the page) rather than going on with
  // one that other frames cut into. A new block always opens a new stream.
  openStream(type, { newBlock = false } = {}) {
    if (this.open === type && !newBlock) return;
    this.closeStream();
    this.emit(newBlock ? { event: 'stream_start', stream_type: type, new_block: true } : { event: 'stream_start', stream_type: type });
    this.open = type;
  }

  closeStream() {
    if (!this.open) return;
    this.emit({ event: 'stream_end', stream_type: this.open });
    this.open = null;
  }

  // Sends one piece of text; false when nothing was sent.
  delta(type, content) {
    if (type === 'reasoning' && !this.showReasoning) return false;
    if (typeof content !== 'string' || content === '') return false;
    this.openStream(type);
    this.emit({ event: 'delta', stream_type: type, content });
    return true;
  }
}
