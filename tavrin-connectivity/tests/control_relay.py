#!/usr/bin/python3
"""A relay between two sessions that records one direction, and an
independent reading of the control channel in what it recorded.

  control_relay.py relay TARGET_PORT_FILE RECORD_FILE
      Listens on 127.0.0.1 (port 0), prints the port, takes one connection,
      connects it to 127.0.0.1 on the port written in TARGET_PORT_FILE (which
      may appear later, within 10 s) and copies bytes both ways. What
      the accepted side sends is appended to RECORD_FILE as it passes.
      Ends when both sides have closed, or after 60 s.

  control_relay.py decode INPUT.json OUTPUT.json
      INPUT: {"record": path, "keys": {"1": b64, "2": b64, "4": b64},
              "label": control stream label}
      Written from the formats alone:
        - the connection carries frames: a 4-byte big-endian length, then
          that many bytes;
        - the session's frames are a traffic-class byte (1 control, 2 data)
          and a sealed record, opened as session_frames.py (beside the
          session tests) opens them; a frame that opens under neither class
          belongs to the handshake and is only counted;
        - a stream envelope: kind (0 open, 1 data, 2 close), stream id, label,
          payload;
        - a control frame: one kind byte, a 32-bit little-endian payload
          length, the payload; a payload is at most 8 MiB but for kind 0x94
          (4 MiB), 0x9E (32 MiB) and 0x9B (96 MiB).
      OUTPUT: {"handshakeFrames": n, "messages": [{"kind": k, "body": JSON or
              null}], "dataPayloads": n, "notOneFrame": n, "closed": bool,
              "afterClose": n, "sequencesInOrder": bool}
"""
import base64
import json
import os
import socket
import struct
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "Quarn", "session", "tests", "python"))
from session_frames import envelope, open_record  # noqa: E402

CAPS = {0x94: 4_194_304, 0x9E: 33_554_432, 0x9B: 100_663_296}
DEFAULT_CAP = 8_388_608


def target_port_from(path):
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        try:
            with open(path, encoding="utf-8") as source:
                text = source.read().strip()
            if text:
                return int(text)
        except OSError:
            pass
        time.sleep(0.02)
    sys.exit("no target port in " + path)


def relay(target_port_file, record_path):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(60)
    print(listener.getsockname()[1], flush=True)
    accepted, _ = listener.accept()
    upstream = socket.create_connection(("127.0.0.1", target_port_from(target_port_file)), timeout=10)
    deadline = time.monotonic() + 60
    lock = threading.Lock()

    def copy(source, sink, record):
        source.settimeout(1)
        while time.monotonic() < deadline:
            try:
                chunk = source.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                break
            if not chunk:
                break
            if record is not None:
                with lock:
                    record.write(chunk)
                    record.flush()
            try:
                sink.sendall(chunk)
            except OSError:
                break
        try:
            sink.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    with open(record_path, "wb") as record:
        threads = [threading.Thread(target=copy, args=(accepted, upstream, record)),
                   threading.Thread(target=copy, args=(upstream, accepted, None))]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()


def frames_of(data):
    offset = 0
    while offset + 4 <= len(data):
        (length,) = struct.unpack(">I", data[offset:offset + 4])
        if offset + 4 + length > len(data):
            raise ValueError("the record ends inside a frame")
        yield data[offset + 4:offset + 4 + length]
        offset += 4 + length
    if offset != len(data):
        raise ValueError("the record ends inside a frame header")


def control_frame(payload):
    if len(payload) < 5:
        return None
    kind = payload[0]
    (length,) = struct.unpack("<I", payload[1:5])
    if len(payload) != 5 + length or length > CAPS.get(kind, DEFAULT_CAP):
        return None
    body = payload[5:]
    try:
        parsed = json.loads(body.decode("utf-8")) if body else None
    except ValueError:
        parsed = None
    return {"kind": kind, "body": parsed}


def decode(input_path, output_path):
    with open(input_path, encoding="utf-8") as source:
        case = json.load(source)
    keys = {int(k): base64.b64decode(v) for k, v in case["keys"].items()}
    with open(case["record"], "rb") as record:
        data = record.read()
    result = {"handshakeFrames": 0, "messages": [], "dataPayloads": 0, "notOneFrame": 0, "closed": False,
              "afterClose": 0, "sequencesInOrder": True}
    control_stream = None
    last_sequence = {}
    for frame in frames_of(data):
        opened = None
        if frame and frame[0] in (1, 2):
            try:
                opened = open_record(keys, frame[0], frame[1:])
            except Exception:  # noqa: BLE001 - not a session frame of this class
                opened = None
        if opened is None:
            result["handshakeFrames"] += 1
            continue
        sequence, plaintext = opened
        if sequence < last_sequence.get(frame[0], -1):
            result["sequencesInOrder"] = False
        last_sequence[frame[0]] = sequence
        entry = envelope(plaintext)
        if entry["kind"] == 0 and entry["label"] == case["label"]:
            control_stream = entry["streamID"]
            continue
        if control_stream is None or entry["streamID"] != control_stream:
            continue
        if result["closed"]:
            result["afterClose"] += 1
            continue
        if entry["kind"] == 2:
            result["closed"] = True
        elif entry["kind"] == 1:
            result["dataPayloads"] += 1
            message = control_frame(base64.b64decode(entry["payload"]))
            if message is None:
                result["notOneFrame"] += 1
            else:
                result["messages"].append(message)
    with open(output_path, "w", encoding="utf-8") as sink:
        json.dump(result, sink)


def main():
    if sys.argv[1] == "relay":
        relay(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "decode":
        decode(sys.argv[2], sys.argv[3])
    else:
        sys.exit("unknown mode " + sys.argv[1])


if __name__ == "__main__":
    main()
