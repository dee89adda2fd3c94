#!/usr/bin/env python3
"""A scripted OpenAI-compatible chat-completions endpoint for the pipeline
and flow programs' tests.

Usage: fake_provider.py SCRIPT.json RECORD.jsonl

SCRIPT holds {"replies": [...]}. Each request takes the first unused reply
whose "match" text (when given) occurs in the request body. A reply:
  {"pieces": ["Hel", "lo"], "reasoning": ["..."], "tool_calls": [{"id", "name", "arguments"}],
   "status": 500, "body": "...", "label": "b2", "after": "b0", "delay_ms": 50}
streams its reasoning and content pieces and tool calls as server-sent
events (a status other than 200 sends "body" instead). "after" holds the
reply back until the reply labelled so has been sent completely (then
waits "delay_ms" more). Each request is appended to RECORD as one JSON line
(its path, Authorization header and parsed body) before it is answered. The first line on stdout is the port.
"""
import http.server
import json
import sys
import threading
import time

script = json.load(open(sys.argv[1]))
record_path = sys.argv[2]
replies = list(script["replies"])
used = [False] * len(replies)
lock = threading.Lock()
sent = set()
sent_cv = threading.Condition(lock)


def chunk(delta, finish=None):
    return "data: " + json.dumps({"choices": [{"index": 0, "delta": delta, "finish_reason": finish}]}) + "\n\n"


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode("utf-8", "replace")
        with lock:
            with open(record_path, "a") as record:
                record.write(json.dumps({"path": self.path, "authorization": self.headers.get("Authorization"),
                                         "body": json.loads(body or "null")}) + "\n")
            reply = None
            for i, candidate in enumerate(replies):
                if not used[i] and candidate.get("match", "") in body:
                    used[i] = True
                    reply = candidate
                    break
        if reply is None:
            reply = {"status": 404, "body": "no scripted reply"}
        if "after" in reply:
            with sent_cv:
                sent_cv.wait_for(lambda: reply["after"] in sent, timeout=60)
        if reply.get("delay_ms"):
            time.sleep(reply["delay_ms"] / 1000.0)
        self.answer(reply)
        if "label" in reply:
            with sent_cv:
                sent.add(reply["label"])
                sent_cv.notify_all()

    def answer(self, reply):
        status = reply.get("status", 200)
        if status != 200:
            data = reply.get("body", "").encode()
            self.send_response(status)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(data)
            self.wfile.flush()
            return
        events = []
        for piece in reply.get("reasoning", []):
            events.append(chunk({"reasoning_content": piece}))
        for piece in reply.get("pieces", []):
            events.append(chunk({"content": piece}))
        calls = reply.get("tool_calls", [])
        for i, call in enumerate(calls):
            entry = {"index": i, "type": "function",
                     "function": {"name": call["name"], "arguments": call.get("arguments", "")}}
            if call.get("id") is not None:
                entry["id"] = call["id"]
            events.append(chunk({"tool_calls": [entry]}))
        events.append(chunk({}, "tool_calls" if calls else "stop"))
        events.append("data: [DONE]\n\n")
        data = "".join(events).encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)
        self.wfile.flush()


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
