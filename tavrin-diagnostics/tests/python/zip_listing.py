#!/usr/bin/python3
"""Reads a ZIP archive with Python's own zipfile module and prints what it
finds as one JSON object: the result of testzip() (the first bad entry's
name, or null), and for each entry its name, flag bits, DOS date and time,
compression method, sizes and CRC. Written from the ZIP format alone, as an
independent reader of the archives the diagnostics module writes."""

import json
import sys
import zipfile


def main(path):
    with zipfile.ZipFile(path) as archive:
        bad = archive.testzip()
        entries = []
        for info in archive.infolist():
            entries.append({
                "name": info.filename,
                "flag_bits": info.flag_bits,
                "date_time": list(info.date_time),
                "compress_type": info.compress_type,
                "file_size": info.file_size,
                "compress_size": info.compress_size,
                "crc": info.CRC,
                "data_hex": archive.read(info).hex() if info.file_size <= 4096 else None,
            })
    json.dump({"testzip": bad, "entries": entries}, sys.stdout)


if __name__ == "__main__":
    main(sys.argv[1])
