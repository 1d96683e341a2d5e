#!/usr/bin/python3
"""Sends one device event in udev's netlink format to the udev multicast
group of the current network namespace, as udevd does after it has handled a
kernel event. Written from the format's description: an 8-byte "libudev"
prefix, a header of 32-bit fields (magic and filter hashes in network order,
sizes in host order), then the properties as NUL-terminated KEY=value texts.

usage: send_udev_event.py SUBSYSTEM NAME SEQNUM
"""
import socket
import struct
import sys

NETLINK_KOBJECT_UEVENT = 15
UDEV_GROUP = 2
MAGIC = 0xFEEDCAFE


def murmur_hash2(data: bytes, seed: int = 0) -> int:
    m = 0x5BD1E995
    length = len(data)
    h = (seed ^ length) & 0xFFFFFFFF
    i = 0
    while length >= 4:
        k = struct.unpack_from("<I", data, i)[0]
        k = (k * m) & 0xFFFFFFFF
        k ^= k >> 24
        k = (k * m) & 0xFFFFFFFF
        h = (h * m) & 0xFFFFFFFF
        h ^= k
        i += 4
        length -= 4
    if length == 3:
        h ^= data[i + 2] << 16
    if length >= 2:
        h ^= data[i + 1] << 8
    if length >= 1:
        h ^= data[i]
        h = (h * m) & 0xFFFFFFFF
    h ^= h >> 13
    h = (h * m) & 0xFFFFFFFF
    h ^= h >> 15
    return h


def main() -> None:
    subsystem, name, seqnum = sys.argv[1], sys.argv[2], sys.argv[3]
    properties = b"".join(
        text.encode() + b"\0"
        for text in (
            "ACTION=change",
            f"DEVPATH=/devices/virtual/{subsystem}/{name}",
            f"SUBSYSTEM={subsystem}",
            f"SEQNUM={seqnum}",
        )
    )
    header_size = 8 + 4 * 8
    header = (
        b"libudev\0"
        + struct.pack(">I", MAGIC)
        + struct.pack("=III", header_size, header_size, len(properties))
        + struct.pack(">IIII", murmur_hash2(subsystem.encode()), 0, 0, 0)
    )
    with socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, NETLINK_KOBJECT_UEVENT) as s:
        s.bind((0, 0))
        s.sendto(header + properties, (0, 1 << (UDEV_GROUP - 1)))


if __name__ == "__main__":
    main()
