"""A STUN responder for the probe's tests, written from RFC 5389 and RFC 5769
alone, with the standard library only.

    stun_responder.py BIND_ADDRESS PORT MODE[,MODE...]

Binds UDP BIND_ADDRESS:PORT (0 for a free port), prints the bound port, and
answers each request with the next mode of the list (the last one repeats).
Every request must be exactly a 20-byte Binding Request without attributes
(type 0x0001, length 0, the magic cookie, a 12-byte transaction ID); for
each one it prints "request PORT" (the sender's port), or "bad-request HEX"
and no answer for anything else. It ends when its standard input closes.

    stun_responder.py selfcheck

checks the builder against the RFC 5769 sample IPv4 response and prints the
sample IPv6 response in hex.
"""

import binascii
import hashlib
import hmac
import ipaddress
import select
import socket
import struct
import sys

COOKIE = 0x2112A442
COOKIE_BYTES = struct.pack("!I", COOKIE)
SOFTWARE = 0x8022
MAPPED = 0x0001
XOR_MAPPED = 0x0020
INTEGRITY = 0x0008
FINGERPRINT = 0x8028

RFC5769_TRANSACTION = bytes.fromhex("b7e7a701bc34d686fa87dfae")
RFC5769_PASSWORD = b"VOkJxbRl1RmTxUk/WvJxBt"
RFC5769_IPV4_RESPONSE = bytes.fromhex(
    "0101003c2112a442b7e7a701bc34d686fa87dfae"
    "8022000b7465737420766563746f7220"
    "002000080001a147e112a643"
    "000800142b91f599fd9e90c38c7489f92af9ba53f06be7d7"
    "80280004c07d4c96"
)


def attribute(kind, value, pad=b"\x00"):
    padding = (4 - len(value) % 4) % 4
    return struct.pack("!HH", kind, len(value)) + value + pad * padding


def address_value(ip, port, xored, transaction):
    address = ipaddress.ip_address(ip)
    raw = address.packed
    family = 1 if address.version == 4 else 2
    if xored:
        port ^= COOKIE >> 16
        mask = COOKIE_BYTES + (transaction if family == 2 else b"")
        raw = bytes(a ^ b for a, b in zip(raw, mask))
    return struct.pack("!BBH", 0, family, port) + raw


def message(kind, transaction, attributes, cookie=COOKIE):
    body = b"".join(attributes)
    return struct.pack("!HHI", kind, len(body), cookie) + transaction + body


def with_integrity_and_fingerprint(head, transaction, attributes):
    """The RFC 5769 layout: SOFTWARE first, then the address, MESSAGE-INTEGRITY, FINGERPRINT."""
    body = b"".join(attributes)
    # MESSAGE-INTEGRITY covers the message with its length counting the integrity attribute.
    covered = struct.pack("!HHI", head, len(body) + 24, COOKIE) + transaction + body
    digest = hmac.new(RFC5769_PASSWORD, covered, hashlib.sha1).digest()
    body += attribute(INTEGRITY, digest)
    covered = struct.pack("!HHI", head, len(body) + 8, COOKIE) + transaction + body
    crc = (binascii.crc32(covered) ^ 0x5354554E) & 0xFFFFFFFF
    body += attribute(FINGERPRINT, struct.pack("!I", crc))
    return struct.pack("!HHI", head, len(body), COOKIE) + transaction + body


def rfc5769(transaction, ip):
    software = attribute(SOFTWARE, b"test vector", pad=b" ")
    mapped = attribute(XOR_MAPPED, address_value(ip, 32853, True, transaction))
    return with_integrity_and_fingerprint(0x0101, transaction, [software, mapped])


def answer(mode, transaction, sender_ip, sender_port):
    """The reply for one request, or None for silence."""
    name, _, argument = mode.partition("=")
    own = attribute(XOR_MAPPED, address_value(sender_ip, sender_port, True, transaction))
    if name == "xor":
        port = int(argument) if argument else sender_port
        return message(0x0101, transaction, [attribute(XOR_MAPPED, address_value(sender_ip, port, True, transaction))])
    if name == "mapped":
        return message(0x0101, transaction, [attribute(MAPPED, address_value(sender_ip, sender_port, False, transaction))])
    if name == "rfc5769-ipv4":
        return rfc5769(transaction, "192.0.2.1")
    if name == "rfc5769-ipv6":
        return rfc5769(transaction, "2001:db8:1234:5678:11:2233:4455:6677")
    if name == "mapped-before-xor":
        first = attribute(MAPPED, address_value("192.0.2.7", 1111, False, transaction))
        return message(0x0101, transaction, [first, own])
    if name == "bad-family-first":
        bad = attribute(XOR_MAPPED, struct.pack("!BBH", 0, 3, 1) + b"\x00" * 4)
        return message(0x0101, transaction, [bad, own])
    if name == "short-ipv4-first":
        short = attribute(MAPPED, struct.pack("!BBH", 0, 1, 1) + b"\x01\x02")
        return message(0x0101, transaction, [short, own])
    if name == "trailing":
        return message(0x0101, transaction, [own]) + b"\xff" * 8
    if name == "error-response":
        return message(0x0111, transaction, [own])
    if name == "wrong-cookie":
        return message(0x0101, transaction, [own], cookie=COOKIE ^ 1)
    if name == "wrong-transaction":
        other = bytes([transaction[0] ^ 0x01]) + transaction[1:]
        return message(0x0101, other, [own])
    if name == "short":
        return message(0x0101, transaction, [own])[:19]
    if name == "length-overrun":
        whole = message(0x0101, transaction, [own])
        return whole[:2] + struct.pack("!H", len(whole) - 20 + 4) + whole[4:]
    if name == "no-attributes":
        return message(0x0101, transaction, [])
    if name == "attribute-overrun":
        # The attribute claims 12 bytes while L leaves room for 8; the datagram holds them all.
        value = address_value(sender_ip, sender_port, True, transaction) + b"\x00" * 4
        header = struct.pack("!HHI", 0x0101, 12, COOKIE) + transaction
        return header + struct.pack("!HH", XOR_MAPPED, 12) + value
    if name == "empty":
        return b""
    if name == "silent":
        return None
    raise SystemExit("unknown mode " + mode)


def serve(bind_address, port, modes):
    family = socket.AF_INET6 if ":" in bind_address else socket.AF_INET
    sock = socket.socket(family, socket.SOCK_DGRAM)
    sock.bind((bind_address, port))
    print(sock.getsockname()[1], flush=True)
    count = 0
    while True:
        ready, _, _ = select.select([sock, sys.stdin], [], [], 60)
        if not ready:
            return
        if sys.stdin in ready and not sys.stdin.buffer.read1(4096):
            return
        if sock not in ready:
            continue
        data, sender = sock.recvfrom(65536)
        if len(data) != 20 or data[:8] != b"\x00\x01\x00\x00" + COOKIE_BYTES:
            print("bad-request " + data.hex(), flush=True)
            continue
        print("request %d" % sender[1], flush=True)
        mode = modes[min(count, len(modes) - 1)]
        count += 1
        reply = answer(mode, data[8:20], sender[0], sender[1])
        if reply is not None:
            sock.sendto(reply, sender)


def selfcheck():
    built = rfc5769(RFC5769_TRANSACTION, "192.0.2.1")
    assert built == RFC5769_IPV4_RESPONSE, built.hex()
    print(rfc5769(RFC5769_TRANSACTION, "2001:db8:1234:5678:11:2233:4455:6677").hex())


if __name__ == "__main__":
    if sys.argv[1:] == ["selfcheck"]:
        selfcheck()
    else:
        serve(sys.argv[1], int(sys.argv[2]), sys.argv[3].split(","))
