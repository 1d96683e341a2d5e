#!/usr/bin/python3
"""Opens a ZIP archive with Python's zipfile module and prints one JSON object:
the result of testzip() (the first damaged entry's name, or null) and the
entries in archive order, each with its name and its contents as text
(undecodable bytes replaced)."""

import json
import sys
import zipfile


def main(path):
    with zipfile.ZipFile(path) as archive:
        bad = archive.testzip()
        entries = [{"name": info.filename,
                    "text": archive.read(info).decode("utf-8", "replace")}
                   for info in archive.infolist()]
    json.dump({"testzip": bad, "entries": entries}, sys.stdout)


if __name__ == "__main__":
    main(sys.argv[1])
