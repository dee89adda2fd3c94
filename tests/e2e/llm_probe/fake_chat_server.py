#!/usr/bin/env python3
"""A scripted chat-completions endpoint on a loopback port for the probe's tests.

Usage: fake_chat_server.py SCRIPT.json RECORD.jsonl

SCRIPT holds {"replies": [...]}; each request takes the next reply:
  {"status": 200, "headers": {"Content-Type": "text/event-stream"},
   "chunks": [{"text": "data: ...\\n\\n"} | {"hex": "e282"}, "delay_ms": 20], ...]}
sends the chunks one write each (chunked transfer encoding), pausing
`delay_ms` before a chunk, and a chunk with "repeat": N N times over (a large
body without a large script); {"status": 429, "body": "..."} sends a whole body.
Every request is appended to RECORD as one JSON line (method, path, headers,
body as hex) before it is answered. The first line on stdout is the port.
"""
import http.server
import json
import sys
import threading
import time

script = json.load(open(sys.argv[1]))
record_path = sys.argv[2]
replies = list(script["replies"])
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        with lock:
            with open(record_path, "a") as record:
                record.write(json.dumps({
                    "method": self.command,
                    "path": self.path,
                    "headers": [[k, v] for k, v in self.headers.items()],
                    "body_hex": body.hex(),
                }) + "\n")
            reply = replies.pop(0) if replies else {"status": 404, "body": "no scripted reply"}
        self.answer(reply)

    do_GET = do_POST

    def answer(self, reply):
        self.send_response(reply.get("status", 200))
        for name, value in reply.get("headers", {}).items():
            self.send_header(name, value)
        if "chunks" not in reply:
            body = reply.get("body", "").encode()
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)
            self.wfile.flush()
            return
        self.send_header("Transfer-Encoding", "chunked")
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.flush()
        for chunk in reply["chunks"]:
            delay = chunk.get("delay_ms", 0)
            if delay:
                time.sleep(delay / 1000.0)
            data = bytes.fromhex(chunk["hex"]) if "hex" in chunk else chunk["text"].encode()
            try:
                for _ in range(chunk.get("repeat", 1)):
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
                self.wfile.flush()
            except OSError:
                return  # the client stopped reading
        self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()
        self.close_connection = True


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
