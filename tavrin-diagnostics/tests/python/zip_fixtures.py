#!/usr/bin/python3
"""Writes hand-made ZIP archives that a careful reader must refuse, into the
directory given as the only argument. Every archive is laid out byte by byte
with struct from the ZIP format (local file header, central directory record,
end of central directory record), so the fixtures do not depend on the code
under test. The expected outcome of each file is in its name's comment below.
"""

import os
import struct
import sys
import zlib

LOCAL = 0x04034B50
CENTRAL = 0x02014B50
END = 0x06054B50


def raw_deflate(data):
    compressor = zlib.compressobj(6, zlib.DEFLATED, -15)
    return compressor.compress(data) + compressor.flush()


def entry(name, data, method=8, flags=0, crc=None, compressed=None, size=None,
          csize=None, local_name=None, local_flags=None, local_method=None):
    """One entry: the local part (header, name, data) and what the central record needs."""
    if compressed is None:
        compressed = raw_deflate(data) if method == 8 else data
    return {
        "name": name.encode("utf-8") if isinstance(name, str) else name,
        "local_name": (local_name.encode("utf-8") if isinstance(local_name, str) else local_name),
        "method": method,
        "flags": flags,
        "local_flags": flags if local_flags is None else local_flags,
        "local_method": method if local_method is None else local_method,
        "crc": zlib.crc32(data) if crc is None else crc,
        "compressed": compressed,
        "csize": len(compressed) if csize is None else csize,
        "size": len(data) if size is None else size,
    }


def local_part(e):
    name = e["name"] if e["local_name"] is None else e["local_name"]
    header = struct.pack("<IHHHHHIIIHH", LOCAL, 20, e["local_flags"], e["local_method"], 0, 0x21,
                         e["crc"], e["csize"] & 0xFFFFFFFF, e["size"] & 0xFFFFFFFF, len(name), 0)
    return header + name + e["compressed"]


def central_record(e, offset):
    return struct.pack("<IHHHHHHIIIHHHHHII", CENTRAL, 20, 20, e["flags"], e["method"], 0, 0x21,
                       e["crc"], e["csize"] & 0xFFFFFFFF, e["size"] & 0xFFFFFFFF, len(e["name"]), 0, 0, 0, 0, 0,
                       offset & 0xFFFFFFFF) + e["name"]


def end_record(count, cd_size, cd_offset, total=None, comment=b""):
    total = count if total is None else total
    return struct.pack("<IHHHHIIH", END, 0, 0, count, total, cd_size & 0xFFFFFFFF, cd_offset & 0xFFFFFFFF,
                       len(comment)) + comment


def archive(entries, offsets=None, **end):
    body = b""
    positions = []
    for e in entries:
        positions.append(len(body))
        body += local_part(e)
    if offsets is not None:
        positions = offsets
    directory = b"".join(central_record(e, p) for e, p in zip(entries, positions))
    count = end.pop("count", len(entries))
    cd_size = end.pop("cd_size", len(directory))
    cd_offset = end.pop("cd_offset", len(body))
    return body + directory + end_record(count, cd_size, cd_offset, **end)


def fixtures():
    text = b"hello, support archive\n" * 20
    yield "valid", archive([entry("a.txt", text), entry("dir/b.txt", b"bee", method=0)])
    # Names that would climb out of the target directory, or hide a NUL.
    yield "traversal", archive([entry("../x", text)])
    yield "traversal-inner", archive([entry("logs/../../x", text)])
    yield "traversal-backslash", archive([entry("..\\x", text)])
    yield "absolute", archive([entry("/etc/x", text)])
    yield "nul-in-name", archive([entry(b"a\x00b", text)])
    yield "empty-name", archive([entry(b"", text)])
    yield "not-utf8-name", archive([entry(b"\xff\xfe", text)])
    # Integrity.
    yield "wrong-crc", archive([entry("a.txt", text, crc=zlib.crc32(text) ^ 1)])
    yield "size-says-more", archive([entry("a.txt", text, size=len(text) + 5)])
    yield "size-says-less", archive([entry("a.txt", text, size=len(text) - 5)])
    yield "compressed-size-past-end", archive([entry("a.txt", text, csize=100000)])
    yield "stored-sizes-differ", archive([entry("a.txt", text, method=0, size=len(text) + 1)])
    # Two central records over one local entry: read twice, and bounded by the limits.
    shared = entry("a.txt", text)
    yield "overlapping", archive([shared, shared], offsets=[0, 0])
    # Local and central headers that disagree.
    yield "local-name-differs", archive([entry("a.txt", text, local_name="b.txt")])
    yield "local-flags-differ", archive([entry("a.txt", text, local_flags=0x0800)])
    yield "local-method-differs", archive([entry("a.txt", text, local_method=0)])
    yield "local-offset-wrong", archive([entry("a.txt", text)], offsets=[7])
    # ZIP64 markers.
    yield "zip64-sizes", archive([entry("a.txt", text, size=0xFFFFFFFF, csize=0xFFFFFFFF)])
    yield "zip64-offset", archive([entry("a.txt", text)], offsets=[0xFFFFFFFF])
    yield "zip64-count", archive([], count=0xFFFF)
    yield "zip64-directory", archive([], cd_size=0xFFFFFFFF, cd_offset=0xFFFFFFFF)
    # Structure.
    yield "counts-differ", archive([entry("a.txt", text)], total=2)
    yield "directory-misplaced", archive([entry("a.txt", text)], cd_offset=1)
    yield "encrypted", archive([entry("a.txt", text, flags=1)])
    yield "method-12", archive([entry("a.txt", text, method=12)])
    yield "comment-65535", archive([entry("a.txt", text)], comment=b"c" * 65535)


def main(directory):
    os.makedirs(directory, exist_ok=True)
    for name, data in fixtures():
        with open(os.path.join(directory, name + ".zip"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
