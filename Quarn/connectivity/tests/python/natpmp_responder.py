"""A NAT-PMP gateway (RFC 6886) for the port mapping tests, standard library only.

    natpmp_responder.py GATEWAY_ADDRESS MODES [LIFETIME]

Binds UDP GATEWAY_ADDRESS:5351, prints "ready", and answers requests as
MODES (one mode, or several joined by ",") say; LIFETIME (default: what was
asked for) caps the lifetimes it grants. For each request it prints one line:
    "address"                                  a public address request
    "map udp|tcp INTERNAL EXTERNAL LIFETIME"   a mapping request (a deletion has lifetime 0)
    "bad HEX"                                  anything else (no answer)
Modes:
    grant            the address 203.0.113.7 and the suggested port
    grant-after=S    silent for S seconds from the first request, then as grant
    port0            grants external port 0 (no mapping)
    result=N         every answer carries result code N
    change-address   the address is 203.0.113.7, then 203.0.113.8 from the second address request on
    silent           never answers
    duplicate        sends every answer twice
    late=S           sends every answer S seconds after its request (a slow gateway: the client
                     sends again meanwhile, and each of its requests is answered)
It ends when its standard input closes.
"""

import heapq
import select
import socket
import struct
import sys
import time


def main():
    gateway = sys.argv[1]
    modes = dict(mode.partition("=")[::2] for mode in sys.argv[2].split(","))
    cap = int(sys.argv[3]) if len(sys.argv) > 3 else None
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((gateway, 5351))
    print("ready", flush=True)
    started = time.monotonic()
    first_request = None
    address_requests = 0
    delay = float(modes.get("late", 0))
    due = []  # (when, sequence, reply, recipient)
    sequence = 0
    while True:
        now = time.monotonic()
        while due and due[0][0] <= now:
            _, _, reply, recipient = heapq.heappop(due)
            sock.sendto(reply, recipient)
        wait = min(120, due[0][0] - now) if due else 120
        ready, _, _ = select.select([sock, sys.stdin], [], [], wait)
        if not ready and not due:
            return
        if sys.stdin in ready and not sys.stdin.buffer.read1(4096):
            return
        if sock not in ready:
            continue
        data, sender = sock.recvfrom(1100)
        epoch = int(time.monotonic() - started)
        if first_request is None:
            first_request = time.monotonic()
        if len(data) == 2 and data == b"\x00\x00":
            address_requests += 1
            print("address", flush=True)
            public = "203.0.113.8" if "change-address" in modes and address_requests > 1 else "203.0.113.7"
            reply = struct.pack("!BBHI", 0, 128, 0, epoch) + socket.inet_aton(public)
        elif len(data) == 12 and data[0] == 0 and data[1] in (1, 2):
            internal, external, lifetime = struct.unpack("!HHI", data[4:12])
            print("map %s %d %d %d" % ("udp" if data[1] == 1 else "tcp", internal, external, lifetime), flush=True)
            granted_port = 0 if "port0" in modes or lifetime == 0 else external
            granted_life = lifetime if cap is None else min(lifetime, cap)
            reply = struct.pack("!BBHIHHI", 0, 128 + data[1], 0, epoch, internal, granted_port, granted_life)
        else:
            print("bad " + data.hex(), flush=True)
            continue
        if "result" in modes:
            reply = reply[:2] + struct.pack("!H", int(modes["result"])) + reply[4:]
        if "silent" in modes:
            continue
        if "grant-after" in modes and time.monotonic() - first_request < float(modes["grant-after"]):
            continue
        for _ in range(2 if "duplicate" in modes else 1):
            heapq.heappush(due, (time.monotonic() + delay, sequence, reply, sender))
            sequence += 1


if __name__ == "__main__":
    main()
