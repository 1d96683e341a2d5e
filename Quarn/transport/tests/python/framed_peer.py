#!/usr/bin/python3
"""A framed-stream peer written from the frame format alone: each frame is a
4-byte unsigned big-endian payload length, then the payload.

Listens on 127.0.0.1 (port 0), prints the port on the first line of stdout,
serves one connection in the given mode and exits. Every wait is bounded.

Modes (all but echo, silent and probe-answer wait for an empty frame first):
  echo              read frames and send each back, until the peer closes
  silent            read whatever comes and never write
  header-only       send a header declaring 10 bytes, then stay silent
  close-mid-frame   send a header declaring 10 bytes and 3 of them, then close
  oversize          send a header declaring 33554438 bytes
  trickle N GAP     send one frame of N bytes one byte at a time, GAP s apart
  probe-answer      read one probe request frame, answer with a fixed probe
                    response; exit 1 unless the request was exactly
                    {"protocolVersion":3}
  probe-ask PORT HEX  (client) connect to 127.0.0.1:PORT, send one frame with
                    the hex payload, print the answer's JSON or "closed"
  straddle K GAP    send K frames of 100 bytes in K+1 writes, each write
                    ending one byte into the next frame, GAP s apart; then
                    expect the K payloads echoed back as one summary frame
"""
import json
import socket
import struct
import sys
import time


def frame(payload):
    return struct.pack(">I", len(payload)) + payload


def read_exact(conn, n):
    data = bytearray()
    while len(data) < n:
        chunk = conn.recv(min(n - len(data), 1 << 20))
        if not chunk:
            return None
        data += chunk
    return bytes(data)


def read_frame(conn):
    header = read_exact(conn, 4)
    if header is None:
        return None
    (length,) = struct.unpack(">I", header)
    return read_exact(conn, length)


def payload_of(index, size=100):
    return bytes((index * 31 + i) % 251 for i in range(size))


RESPONSE = {"name": "Seed host", "deviceType": "iPad",
            "advertisement": {"protocolVersion": 3, "hostName": "seed.local",
                              "directTransports": [], "metadata": {"k": "v"}}}


def probe_ask(port, payload):
    print(0, flush=True)
    conn = socket.create_connection(("127.0.0.1", port), timeout=20)
    try:
        conn.sendall(frame(payload))
        answer = read_frame(conn)
    except (BrokenPipeError, ConnectionResetError):
        answer = None
    print("closed" if answer is None else answer.decode(), flush=True)
    conn.close()


def main():
    mode = sys.argv[1]
    if mode == "probe-ask":
        probe_ask(int(sys.argv[2]), bytes.fromhex(sys.argv[3]))
        return
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    server.settimeout(20)
    print(server.getsockname()[1], flush=True)
    conn, _ = server.accept()
    conn.settimeout(20)
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    try:
        if mode not in ("echo", "probe-answer", "silent"):
            # Misbehave only once the other side is ready: it sends an empty frame first.
            read_exact(conn, 4)
        if mode == "echo":
            while True:
                payload = read_frame(conn)
                if payload is None:
                    break
                conn.sendall(frame(payload))
        elif mode == "silent":
            while conn.recv(65536):
                pass
        elif mode == "header-only":
            conn.sendall(struct.pack(">I", 10))
            conn.recv(1)  # until the other side gives up
        elif mode == "close-mid-frame":
            conn.sendall(struct.pack(">I", 10) + b"abc")
        elif mode == "oversize":
            conn.sendall(struct.pack(">I", 33554438))
            conn.recv(1)
        elif mode == "trickle":
            size, gap = int(sys.argv[2]), float(sys.argv[3])
            for byte in frame(payload_of(0, size)):
                conn.sendall(bytes([byte]))
                time.sleep(gap)
            conn.recv(1)
        elif mode == "probe-answer":
            request = read_frame(conn)
            conn.sendall(frame(json.dumps(RESPONSE, separators=(",", ":")).encode()))
            if request != b'{"protocolVersion":3}':
                print("unexpected request", request, file=sys.stderr)
                sys.exit(1)
        elif mode == "straddle":
            count, gap = int(sys.argv[2]), float(sys.argv[3])
            wire = b"".join(frame(payload_of(i)) for i in range(count))
            frame_size = 104
            start = 0
            for i in range(count):
                end = min((i + 1) * frame_size + 1, len(wire))
                conn.sendall(wire[start:end])
                start = end
                time.sleep(gap)
            if start < len(wire):
                conn.sendall(wire[start:])
            # The other side answers with one frame: the count it received.
            answer = read_frame(conn)
            if answer != str(count).encode():
                print("wrong answer", answer, file=sys.stderr)
                sys.exit(1)
    except (BrokenPipeError, ConnectionResetError, socket.timeout):
        pass
    finally:
        conn.close()
        server.close()


if __name__ == "__main__":
    main()
