#!/usr/bin/python3
"""Connects to 127.0.0.1:PORT and sends control frames in random chunk sizes,
down to one byte, then closes. Prints the frames it sent as JSON:
{"frames": [{"kind": byte, "payload": hex}, ...], "chunks": count}.

  frame_sender.py PORT SEED"""
import json
import random
import socket
import struct
import sys
import time

from wire_kinds import KINDS, cap

port, seed = int(sys.argv[1]), int(sys.argv[2])
rng = random.Random(seed)
kinds = sorted(KINDS)

frames = []
for i in range(60):
    kind = rng.choice(kinds)
    size = rng.choice([0, 0, 1, 4, 5, 17, 300, 4096, 65535, 65536, 70001, 250000])
    size = min(size, cap(kind))
    frames.append((kind, bytes(rng.getrandbits(8) for _ in range(size))))
body = json.dumps({"reason": "takenOver"}, separators=(",", ":")).encode()
frames.append((0x03, body))

stream = b"".join(struct.pack("<BI", kind, len(payload)) + payload for kind, payload in frames)

sock = socket.create_connection(("127.0.0.1", port), timeout=10)
sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
at = 0
chunks = 0
deadline = time.monotonic() + 20
while at < len(stream) and time.monotonic() < deadline:
    n = rng.choice([1, 1, 2, 3, 5, 7, 64, 1000, 16384, 65536])
    sock.sendall(stream[at:at + n])
    at += n
    chunks += 1
    if chunks % 50 == 0:
        time.sleep(0.001)  # let small pieces arrive as reads of their own
sock.shutdown(socket.SHUT_WR)
sock.close()
json.dump({"frames": [{"kind": k, "payload": p.hex()} for k, p in frames], "chunks": chunks,
           "complete": at >= len(stream)}, sys.stdout)
