"""Standard-library peers for the event-loop backend's tests, on 127.0.0.1.

Usage: peer.py MODE [ARGS]. The first line printed is a port (0 when the mode
binds none); later lines are reports the test reads.

  tcp-send-close N       accept one client, send N pattern bytes, close
  tcp-reset              accept one client, close it with SO_LINGER 0 (a reset)
  tcp-bound-not-listening  hold a bound TCP socket that does not listen
  tcp-connect PORT       connect to PORT over IPv4, send b"hi", report the local port, read until EOF
  tcp-flood PORT BYTES   connect to PORT and write BYTES, report "sent <n>" or "error <text>"
  udp-reply-sizes S...   wait for one datagram, answer with datagrams of the sizes S
  udp-send PORT S...     send datagrams of the sizes S to PORT, 10 ms apart
"""
import socket
import struct
import sys
import time


def pattern(n):
    return bytes(i % 251 for i in range(n))


def say(text):
    print(text, flush=True)


def main():
    mode, args = sys.argv[1], sys.argv[2:]
    if mode.startswith("tcp-") and mode not in ("tcp-connect", "tcp-flood"):
        server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        server.bind(("127.0.0.1", 0))
        if mode == "tcp-bound-not-listening":
            say(server.getsockname()[1])
            time.sleep(30)
            return
        server.listen(1)
        say(server.getsockname()[1])
        client, _ = server.accept()
        if mode == "tcp-send-close":
            client.sendall(pattern(int(args[0])))
            client.close()
        elif mode == "tcp-reset":
            client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            client.close()
        say("done")
        time.sleep(5)
    elif mode == "tcp-connect":
        client = socket.create_connection(("127.0.0.1", int(args[0])), timeout=10)
        say(0)
        client.sendall(b"hi")
        say(client.getsockname()[1])
        while client.recv(4096):
            pass
        say("eof")
    elif mode == "tcp-flood":
        client = socket.create_connection(("127.0.0.1", int(args[0])), timeout=20)
        say(0)
        total, chunk, sent = int(args[1]), pattern(65536), 0
        try:
            while sent < total:
                sent += client.send(chunk[: min(len(chunk), total - sent)])
            say("sent %d" % sent)
        except OSError as error:
            say("error %s" % error)
    elif mode == "udp-reply-sizes":
        server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        server.bind(("127.0.0.1", 0))
        say(server.getsockname()[1])
        _, sender = server.recvfrom(65536)
        for size in args:
            server.sendto(pattern(int(size)), sender)
            time.sleep(0.01)
        say("done")
        time.sleep(5)
    elif mode == "udp-send":
        client = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        say(0)
        for size in args[1:]:
            client.sendto(pattern(int(size)), ("127.0.0.1", int(args[0])))
            time.sleep(0.01)
        say("done")
    else:
        raise SystemExit("unknown mode " + mode)


if __name__ == "__main__":
    main()
