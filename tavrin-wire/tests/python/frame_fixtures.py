#!/usr/bin/python3
"""Writes byte-exact control frame cases and the outcome each must have.

Output: one JSON object {"cases": [...]}; each case has "name", "bytes" (hex),
"offset", "expect" ("success", "needMoreData" or "invalidFrame") and, for a
success, "kind" (byte), "payload" (hex) and "consumed"; for an invalid frame
the exact "reason". "chunks" cases list "frames" instead: the buffer holds
several frames that must parse one after another from offset 0."""
import json
import random
import struct
import sys

from wire_kinds import KINDS, cap


def frame(kind, payload=b"", length=None):
    return struct.pack("<BI", kind, len(payload) if length is None else length) + payload


cases = []


def add(name, data, expect, offset=0, **extra):
    case = {"name": name, "bytes": data.hex(), "offset": offset, "expect": expect}
    case.update(extra)
    cases.append(case)


def unknown_reason(byte):
    return "Unknown control message type byte: 0x%02X" % byte


# Every kind byte with length 0.
for byte in range(256):
    data = frame(byte)
    if byte in KINDS:
        add("kind %02x empty" % byte, data, "success", kind=byte, payload="", consumed=5)
    else:
        add("kind %02x empty" % byte, data, "invalidFrame", reason=unknown_reason(byte))

# Fewer than 5 bytes never fail, whatever the first byte.
for n in range(5):
    for first in (0x00, 0x04, 0x26, 0xFE):
        add("short %d first %02x" % (n, first), bytes([first] * n), "needMoreData")

# Every cap at -1, 0 and +1 (header only, so the accepted ones need more data).
for byte, name in sorted(KINDS.items()):
    c = cap(byte)
    add("cap %s -1" % name, frame(byte, length=c - 1), "needMoreData")
    add("cap %s" % name, frame(byte, length=c), "needMoreData")
    add("cap %s +1" % name, frame(byte, length=c + 1), "invalidFrame",
        reason="Control payload exceeds limit for %s: %d > %d" % (name, c + 1, c))
    add("cap %s max u32" % name, frame(byte, length=0xFFFFFFFF), "invalidFrame",
        reason="Control payload exceeds limit for %s: %d > %d" % (name, 0xFFFFFFFF, c))

# The length is little-endian.
add("little endian", bytes([0x01, 0x02, 0, 0, 0]) + b"ab", "success", kind=0x01, payload=b"ab".hex(), consumed=7)
add("little endian short", bytes([0x01, 0x02, 0, 0, 0]) + b"a", "needMoreData")

# Offsets.
six = frame(0x04) + b"\x00"
add("offset -1", six, "invalidFrame", offset=-1, reason="Negative control frame offset -1")
add("offset min", six, "invalidFrame", offset=-(2 ** 63), reason="Negative control frame offset %d" % -(2 ** 63))
add("offset 10 of 6", six, "invalidFrame", offset=10, reason="Control frame offset 10 exceeds buffer 6")
add("offset 7 of 6", six, "invalidFrame", offset=7, reason="Control frame offset 7 exceeds buffer 6")
add("offset 6 of 6", six, "needMoreData", offset=6)
add("offset 2 of 6", six, "needMoreData", offset=2)
add("offset 1 of 6", six, "invalidFrame", offset=1, reason=unknown_reason(0x00))
add("empty buffer", b"", "needMoreData")
add("offset 0 of empty", b"", "needMoreData", offset=0)
add("offset 1 of empty", b"", "invalidFrame", offset=1, reason="Control frame offset 1 exceeds buffer 0")
prefix = b"\xAA\xBB\xCC"
body = json.dumps({"reason": "userRequested"}, separators=(",", ":")).encode()
add("frame at offset 3", prefix + frame(0x03, body) + b"\xFF", "success", offset=3,
    kind=0x03, payload=body.hex(), consumed=5 + len(body))
add("unknown at offset 3", prefix + frame(0x26), "invalidFrame", offset=3, reason=unknown_reason(0x26))

# Split frames: a 100-byte payload with 50 present, then whole.
payload = bytes(range(100))
add("split 50 of 100", frame(0x21, payload)[:55], "needMoreData")
add("split whole", frame(0x21, payload), "success", kind=0x21, payload=payload.hex(), consumed=105)
for cut in range(0, 105):
    add("split at %d" % cut, frame(0x21, payload)[:cut], "needMoreData")

# Streams of frames back to back, from a fixed seed.
rng = random.Random(17)
kinds = sorted(KINDS)
for n in range(8):
    frames = []
    data = b""
    for _ in range(rng.randint(1, 12)):
        byte = rng.choice(kinds)
        body = bytes(rng.getrandbits(8) for _ in range(rng.choice([0, 1, 7, 255, 4096])))
        frames.append({"kind": byte, "payload": body.hex()})
        data += frame(byte, body)
    cases.append({"name": "stream %d" % n, "bytes": data.hex(), "frames": frames})

json.dump({"cases": cases}, sys.stdout)
