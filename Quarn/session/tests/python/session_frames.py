#!/usr/bin/python3
"""Independent reading of what one side of an encrypted session put on the wire.

Written from the protocol's text alone, with Python's json and the
cryptography package:
  - the hello is JSON; its signature is ECDSA P-256 / SHA-256 (DER) over the
    canonical payload (hello_checks.py beside this file);
  - a sealed record is an 8-byte big-endian sequence number, the
    AES-256-GCM ciphertext and its 16-byte tag; the nonce is four zero bytes
    and the sequence number, the additional data the traffic-class byte
    (1 control, 2 data, 4 key confirmation);
  - a key-confirmation message is one bare record of class 4 whose plaintext
    is the JSON object {"kind", "challenge"};
  - a session frame is the class byte followed by its record; its plaintext
    is a stream envelope, little-endian: kind (1), stream id (2), label
    length (2), payload length (4), label, payload.

Usage: session_frames.py INPUT.json OUTPUT.json
INPUT: {"hello": <hello JSON text>, "keys": {"1": b64, "2": b64, "4": b64},
        "confirmations": [b64, ...], "frames": [b64, ...]}
"""
import base64
import json
import os
import struct
import sys

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hello_checks import verifies  # noqa: E402


def open_record(keys, traffic_class, record):
    if len(record) < 8 + 16:
        raise ValueError("short record")
    nonce = bytes(4) + record[:8]
    sequence = struct.unpack(">Q", record[:8])[0]
    plaintext = AESGCM(keys[traffic_class]).decrypt(nonce, record[8:], bytes([traffic_class]))
    return sequence, plaintext


def envelope(data):
    kind, stream_id, label_length, payload_length = struct.unpack("<BHHI", data[:9])
    if len(data) != 9 + label_length + payload_length:
        raise ValueError("envelope lengths do not add up")
    label = data[9:9 + label_length].decode("utf-8")
    payload = data[9 + label_length:]
    return {"kind": kind, "streamID": stream_id, "label": label, "payload": base64.b64encode(payload).decode()}


def main():
    with open(sys.argv[1], encoding="utf-8") as source:
        case = json.load(source)
    keys = {int(k): base64.b64decode(v) for k, v in case["keys"].items()}
    confirmations = []
    for message in case["confirmations"]:
        _, plaintext = open_record(keys, 4, base64.b64decode(message))
        confirmations.append(json.loads(plaintext)["kind"])
    frames = []
    for message in case["frames"]:
        frame = base64.b64decode(message)
        sequence, plaintext = open_record(keys, frame[0], frame[1:])
        entry = envelope(plaintext)
        entry.update({"class": frame[0], "sequence": sequence})
        frames.append(entry)
    result = {"helloVerified": verifies(json.loads(case["hello"])), "confirmations": confirmations, "frames": frames}
    with open(sys.argv[2], "w", encoding="utf-8") as sink:
        json.dump(result, sink, ensure_ascii=True)


if __name__ == "__main__":
    main()
