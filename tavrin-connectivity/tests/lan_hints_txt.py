#!/usr/bin/env python3
"""Checks a host's DNS-SD TXT record as `avahi-browse -rpt` prints it.

Reads the browse output on standard input. Every resolved line ("=;...")
must carry each TXT item in at most 255 bytes, all the host's product keys,
and a local network hints value that parses: {"v":1,"n":[hint, ...]} with
at most three hints, newest first, each {"w":[...],"r":[...],"a":[one
private IPv4 address],"t":seconds since 1970}. Prints "hosts=" and the
hints' addresses, newest first, joined by ","; exits 1 on the first fault.
"""
import ipaddress
import json
import re
import sys

HOST_KEYS = [
    "tavrin.protocol.discovery", "tavrin.protocol.discovery.minimum",
    "tavrin.protocol.control", "tavrin.protocol.control.minimum",
    "tavrin.protocol.media", "tavrin.protocol.media.minimum",
    "tavrin.os.name", "tavrin.os.version", "tavrin.os.major",
    "tavrin.max-streams", "tavrin.accepting-connections", "tavrin.availability-reason",
    "tavrin.vpn-access", "tavrin.supports-hevc", "tavrin.supports-p3", "tavrin.color-depths",
    "tavrin.supports-prores-4444", "tavrin.max-frame-rate",
    "tavrin.net.wifi", "tavrin.net.lan-hints",
]
QUOTED = re.compile(r'"((?:[^"\\]|\\.)*)"')


def fail(message):
    print("FAIL " + message)
    sys.exit(1)


def items_of(txt_field):
    # avahi escapes '"' and '\' inside an item with a backslash.
    return [re.sub(r"\\(.)", r"\1", raw) for raw in QUOTED.findall(txt_field)]


def check_hints(value):
    payload = json.loads(value)
    if payload.get("v") != 1:
        fail("hints version is not 1: %r" % value)
    hints = payload["n"]
    if not isinstance(hints, list) or not 1 <= len(hints) <= 3:
        fail("hints list holds %r" % hints)
    times = []
    hosts = []
    for hint in hints:
        for key in ("w", "r", "a"):
            if not isinstance(hint[key], list) or not all(isinstance(s, str) for s in hint[key]):
                fail("hint key %s is not a list of strings: %r" % (key, hint))
        if not isinstance(hint["t"], (int, float)) or isinstance(hint["t"], bool):
            fail("hint time is not a number: %r" % hint)
        if len(hint["a"]) != 1:
            fail("a hint holds %d addresses" % len(hint["a"]))
        address = ipaddress.IPv4Address(hint["a"][0])
        if not address.is_private or address.is_loopback or address.is_link_local:
            fail("address %s is not a private LAN address" % address)
        if not hint["w"] and not hint["r"]:
            fail("a hint has no signature")
        times.append(hint["t"])
        hosts.append(hint["a"][0])
    if times != sorted(times, reverse=True):
        fail("hints are not newest first: %r" % times)
    return hosts


def main():
    resolved = [line for line in sys.stdin.read().splitlines() if line.startswith("=;")]
    if not resolved:
        fail("no resolved service")
    seen = set()
    for line in resolved:
        # =;interface;protocol;name;type;domain;host;address;port;txt (the txt may hold ';').
        fields = line.split(";", 9)
        if len(fields) < 10:
            fail("short line: " + line)
        items = items_of(fields[9])
        record = {}
        for item in items:
            size = len(item.encode("utf-8"))
            if size > 255:
                fail("item of %d bytes: %s" % (size, item[:40]))
            key, _, value = item.partition("=")
            record[key] = value
        missing = [key for key in HOST_KEYS if key not in record]
        if missing:
            fail("keys missing: " + ",".join(missing))
        if record["tavrin.os.name"] != "macOS" or not record["tavrin.os.major"].isdigit():
            fail("operating-system block: %r" % record["tavrin.os.name"])
        seen.add(",".join(check_hints(record["tavrin.net.lan-hints"])))
    if len(seen) != 1:
        fail("resolved lines disagree: %r" % seen)
    print("hosts=" + seen.pop())


if __name__ == "__main__":
    main()
