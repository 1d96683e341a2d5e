#!/usr/bin/python3
"""A lossy UDP relay on 127.0.0.1 for the reliable channel's tests.

usage: lossy_relay.py SEED LOSS SECONDS [B_PORT]

Binds two sockets on 127.0.0.1 (ports chosen by the system) and prints
"PORT_A PORT_B" on one line. Side A connects to PORT_A, side B to PORT_B;
each side's address is learnt from the first datagram it sends, and a
datagram from any other address is dropped (on a busy machine a closed
channel of another test may still be retrying towards a reused port). Every
datagram from one side goes to the other with a decision drawn from
random.Random(SEED): dropped with probability LOSS, held back behind the
next datagram (reordered) with probability LOSS/2, duplicated with
probability LOSS/2, delayed 30 ms with probability LOSS/4, else forwarded.
Exits after SECONDS seconds or when stdin closes. With B_PORT, side B is
127.0.0.1:B_PORT from the start (a listener that never sends first).
"""
import random
import select
import socket
import sys
import time


def main():
    seed, loss, seconds = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])
    rng = random.Random(seed)
    sockets = [socket.socket(socket.AF_INET, socket.SOCK_DGRAM) for _ in range(2)]
    for s in sockets:
        s.bind(("127.0.0.1", 0))
    print(sockets[0].getsockname()[1], sockets[1].getsockname()[1], flush=True)
    peers = [None, None]
    if len(sys.argv) > 4:
        peers[1] = ("127.0.0.1", int(sys.argv[4]))
    held = [None, None]
    delayed = []  # (due, out side, datagram)
    deadline = time.monotonic() + seconds

    def emit(side, datagram):
        if peers[side] is not None:
            sockets[side].sendto(datagram, peers[side])

    while time.monotonic() < deadline:
        now = time.monotonic()
        for item in [d for d in delayed if d[0] <= now]:
            delayed.remove(item)
            emit(item[1], item[2])
        readable, _, _ = select.select(sockets + [sys.stdin], [], [], 0.005)
        if sys.stdin in readable and not sys.stdin.readline():
            return
        for index, s in enumerate(sockets):
            if s not in readable:
                continue
            datagram, sender = s.recvfrom(70000)
            if peers[index] is None:
                peers[index] = sender
            elif sender != peers[index]:
                continue
            out = 1 - index
            roll = rng.random()
            if roll < loss:
                continue
            if held[out] is not None:
                emit(out, datagram)
                emit(out, held[out])
                held[out] = None
                continue
            if roll < loss * 1.5:
                held[out] = datagram
            elif roll < loss * 2.0:
                emit(out, datagram)
                emit(out, datagram)
            elif roll < loss * 2.25:
                delayed.append((now + 0.03, out, datagram))
            else:
                emit(out, datagram)


if __name__ == "__main__":
    main()
