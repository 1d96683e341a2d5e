#!/usr/bin/env python3
"""An independent reading of the transfer control messages.

Written from the message format alone, not from the C++ code:
- "describe": each stdin line is the hexadecimal of one encoded payload; prints
  one canonical description per line, or "invalid: <why>" when the payload
  breaks the writer's rules (one JSON object, known keys' types, upper-case
  UUIDs, no nulls, metadata always written, "/" escaped).
- "make": prints "<hex payload>\t<description>" lines for payloads a peer may
  send (lower-case UUIDs, nulls, unknown keys, other key orders, whitespace),
  then "<hex payload>\tinvalid" lines for payloads that must not decode.
- "validate": each stdin line is one offer's JSON; prints "ok" or the sentence
  of the first failed check against the default limits.
"""
import json
import re
import sys

KINDS = ("offer", "accept", "decline", "cancel", "complete")
UUID_UPPER = re.compile(r"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
UUID_ANY = re.compile(r"^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$")
U64_MAX = 2**64 - 1

LIMITS = {
    "maxOfferByteLength": 68_719_476_736,
    "maxOfferLogicalNameBytes": 4_096,
    "maxOfferContentTypeBytes": 1_024,
    "maxOfferMetadataEntries": 64,
    "maxOfferMetadataBytes": 65_536,
}


class Invalid(Exception):
    pass


def is_u64(v):
    return isinstance(v, int) and not isinstance(v, bool) and 0 <= v <= U64_MAX


def describe_offer(o, strict):
    if not isinstance(o, dict):
        raise Invalid("offer is not an object")
    for key in ("id", "logicalName", "byteLength", "metadata"):
        if key not in o or o[key] is None:
            raise Invalid("offer lacks " + key)
    uuid = UUID_UPPER if strict else UUID_ANY
    if not isinstance(o["id"], str) or not uuid.match(o["id"]):
        raise Invalid("offer id is no UUID text" + (" in upper case" if strict else ""))
    if not isinstance(o["logicalName"], str):
        raise Invalid("logicalName is no string")
    if not is_u64(o["byteLength"]):
        raise Invalid("byteLength is no unsigned 64-bit number")
    parts = ["id=" + o["id"].upper(), "logicalName=" + o["logicalName"], "byteLength=%d" % o["byteLength"]]
    for key in ("contentType", "sha256Hex"):
        if strict and key in o and o[key] is None:
            raise Invalid("null written for " + key)
        value = o.get(key)
        if value is not None and not isinstance(value, str):
            raise Invalid(key + " is no string")
        parts.append(key + "=" + (value if value is not None else "-"))
    md = o["metadata"]
    if not isinstance(md, dict) or not all(isinstance(v, str) for v in md.values()):
        raise Invalid("metadata is no object of strings")
    parts.append("metadata=" + ",".join(k + ":" + md[k] for k in sorted(md)))
    if strict:
        extra = set(o) - {"id", "logicalName", "byteLength", "contentType", "sha256Hex", "metadata"}
        if extra:
            raise Invalid("unknown offer keys written: " + ",".join(sorted(extra)))
    return "{" + " ".join(parts) + "}"


def describe(text, strict):
    try:
        m = json.loads(text)
    except ValueError:
        raise Invalid("not JSON")
    if not isinstance(m, dict):
        raise Invalid("not an object")
    if m.get("kind") not in KINDS:
        raise Invalid("kind missing or unknown")
    parts = ["kind=" + m["kind"]]
    if strict:
        for key, value in m.items():
            if value is None:
                raise Invalid("null written for " + key)
        extra = set(m) - {"kind", "transferID", "offer", "resumeOffset", "sha256Hex"}
        if extra:
            raise Invalid("unknown keys written: " + ",".join(sorted(extra)))
    tid = m.get("transferID")
    if tid is not None:
        uuid = UUID_UPPER if strict else UUID_ANY
        if not isinstance(tid, str) or not uuid.match(tid):
            raise Invalid("transferID is no UUID text" + (" in upper case" if strict else ""))
        tid = tid.upper()
    parts.append("transferID=" + (tid or "-"))
    offer = m.get("offer")
    parts.append("offer=" + (describe_offer(offer, strict) if offer is not None else "-"))
    ro = m.get("resumeOffset")
    if ro is not None and not is_u64(ro):
        raise Invalid("resumeOffset is no unsigned 64-bit number")
    parts.append("resumeOffset=" + ("%d" % ro if ro is not None else "-"))
    sha = m.get("sha256Hex")
    if sha is not None and not isinstance(sha, str):
        raise Invalid("sha256Hex is no string")
    parts.append("sha256Hex=" + (sha if sha is not None else "-"))
    if strict and "/" in text.replace("\\/", ""):
        raise Invalid("unescaped slash")
    return " ".join(parts)


def validate(o):
    if o["byteLength"] > LIMITS["maxOfferByteLength"]:
        return "Quarn transfer offer exceeds the configured object size limit."
    if len(o["logicalName"].encode("utf-8")) > LIMITS["maxOfferLogicalNameBytes"]:
        return "Quarn transfer logical name exceeds the configured limit."
    ct = o.get("contentType")
    if ct is not None and len(ct.encode("utf-8")) > LIMITS["maxOfferContentTypeBytes"]:
        return "Quarn transfer content type exceeds the configured limit."
    md = o["metadata"]
    if len(md) > LIMITS["maxOfferMetadataEntries"]:
        return "Quarn transfer metadata contains too many entries."
    total = 0
    for k, v in md.items():
        total += len(k.encode("utf-8")) + len(v.encode("utf-8"))
        if total > LIMITS["maxOfferMetadataBytes"]:
            return "Quarn transfer metadata exceeds the configured byte limit."
    sha = o.get("sha256Hex")
    if sha is not None:
        raw = sha.encode("utf-8")
        if len(raw) != 64 or any(chr(b) not in "0123456789abcdefABCDEF" for b in raw):
            return "Quarn transfer SHA-256 digest is malformed."
    return "ok"


def made_payloads():
    tid = "a3bb189e-8bf9-3888-9912-ace4e6543002"
    good = [
        '{"kind":"accept","transferID":"%s","resumeOffset":18446744073709551615}' % tid,
        '  {"resumeOffset": 0, "kind" : "accept", "transferID":"%s", "future":[1,{"x":null}]}\n' % tid.upper(),
        '{"kind":"decline","transferID":"%s","offer":null,"resumeOffset":null,"sha256Hex":null}' % tid,
        '{"kind":"cancel"}',
        '{"kind":"complete","transferID":"%s","sha256Hex":"ABCDEF"}' % tid,
        '{"kind":"offer","transferID":"%s","offer":{"metadata":{"a\\/b":"\\u00e9"},"byteLength":7,'
        '"logicalName":"dir\\/x.bin","id":"%s","contentType":null,"extra":true}}' % (tid, tid),
    ]
    bad = [
        '',
        'null',
        '[]',
        '{"kind":"Offer"}',
        '{"transferID":"%s"}' % tid,
        '{"kind":"accept","resumeOffset":-1}',
        '{"kind":"accept","resumeOffset":18446744073709551616}',
        '{"kind":"accept","resumeOffset":"5"}',
        '{"kind":"accept","transferID":"not-a-uuid"}',
        '{"kind":"offer","offer":{"id":"%s","logicalName":"x","byteLength":1}}' % tid,
        '{"kind":"offer","offer":{"id":"%s","logicalName":"x","byteLength":1,"metadata":{"k":1}}}' % tid,
        '{"kind":"offer","offer":{"id":"%s","logicalName":7,"byteLength":1,"metadata":{}}}' % tid,
        '{"kind":"complete"',
    ]
    for text in good:
        print(text.encode("utf-8").hex() + "\t" + describe(text, strict=False))
    for text in bad:
        print(text.encode("utf-8").hex() + "\tinvalid")


def main():
    mode = sys.argv[1]
    if mode == "make":
        made_payloads()
        return
    for line in sys.stdin:
        line = line.rstrip("\n")
        if mode == "describe":
            try:
                print(describe(bytes.fromhex(line).decode("utf-8"), strict=True))
            except (Invalid, UnicodeDecodeError) as e:
                print("invalid: %s" % e)
        elif mode == "validate":
            print(validate(json.loads(line)))


if __name__ == "__main__":
    main()
