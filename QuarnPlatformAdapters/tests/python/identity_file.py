"""Writes protected identity files with struct, from the format's text alone:
a 16-byte big-endian header (8-byte magic b"QRANID\\0\\0", version u16,
protection flags u16, payload length u32), then the payload.

Usage: identity_file.py OUT_DIR. Writes one file per case named after it.
"""
import os
import struct
import sys


def header(version=1, flags=1, length=0, magic=b"QRANID\x00\x00"):
    return struct.pack(">8sHHI", magic, version, flags, length)


def main():
    out = sys.argv[1]
    payload = bytes((i * 7 + 3) % 256 for i in range(300))
    cases = {
        "empty": header(length=0),
        "payload300": header(length=len(payload)) + payload,
        "version2": header(version=2, length=0),
        "flags0": header(flags=0, length=0),
        "badmagic": header(length=0, magic=b"QRANID\x00\x01"),
        "badboth": header(version=9, length=0, magic=b"XRANID\x00\x00"),
        "toolong": header(length=1048577) + bytes(1048577),
        "extra": header(length=4) + b"abcde",
        "short": header(length=4) + b"abc",
        "truncated15": header(length=0)[:15],
    }
    for name, data in cases.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
