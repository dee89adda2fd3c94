#!/usr/bin/env python3
"""Holds N event-stream subscribers open on the server and reads what they get.

    subscribers.py <port> <token> <count> <stop file>

Each subscriber is one loopback connection with GET /api/events; the events
are read and dropped as they come (like a page that keeps up). The program
ends when the stop file appears, printing how many subscribers stayed open
and how many bytes they received.
"""
import os
import selectors
import socket
import sys


def main():
    port, token, count, stop_file = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4]
    request = (f"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nx-quorvane-token: {token}\r\n"
               "Accept: text/event-stream\r\n\r\n").encode()
    sel = selectors.DefaultSelector()
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", port))
        s.sendall(request)
        s.setblocking(False)
        sel.register(s, selectors.EVENT_READ)
    received = 0
    closed = 0
    while not os.path.exists(stop_file):
        for key, _ in sel.select(timeout=0.2):
            try:
                data = key.fileobj.recv(65536)
            except BlockingIOError:
                continue
            if not data:
                sel.unregister(key.fileobj)
                key.fileobj.close()
                closed += 1
            received += len(data)
    print(f"subscribers: {count - closed} of {count} open to the end, {received} bytes received", flush=True)
    for key in list(sel.get_map().values()):
        key.fileobj.close()


if __name__ == "__main__":
    main()
