#!/usr/bin/python3
"""Decodes reliable-channel datagram headers independently of the C++ code.

Layout (little-endian, no padding): magic u32 (0x51524E55), version u8 (3),
flags u8, streamID u16, sequence u32, ackSequence u32, ackBitmap u32,
fragmentIndex u16, fragmentCount u16, payloadLength u16; 26 bytes.

Reads lines of hex datagrams on stdin and writes one line per datagram:
"none" when the header is refused, else the field values in order as
decimal numbers separated by spaces, then the payload bytes that follow
the header (hex, "-" when empty).
"""
import struct
import sys

HEADER = struct.Struct("<IBBHIIIHHH")
assert HEADER.size == 26


def decode(data):
    if len(data) < HEADER.size:
        return "none"
    fields = HEADER.unpack_from(data, 0)
    if fields[0] != 0x51524E55 or fields[1] != 3:
        return "none"
    payload = data[HEADER.size:]
    return " ".join(str(v) for v in fields) + " " + (payload.hex() or "-")


def main():
    for line in sys.stdin:
        line = line.strip()
        print(decode(bytes.fromhex(line)))


if __name__ == "__main__":
    main()
