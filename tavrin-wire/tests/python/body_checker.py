#!/usr/bin/python3
"""The independent checker of control message bodies.

  body_checker.py good          valid bodies, with the re-encoding each must give
  body_checker.py bad           bodies that every decoder must refuse
  body_checker.py check FILE    checks the bodies the C++ code wrote (a JSON list of
                                {"record", "variant", "body"}); exit status 1 on any fault

Written from the text of the records alone (body_schemas.py)."""
import base64
import binascii
import copy
import json
import math
import random
import re
import sys
import uuid

from body_schemas import CAPS_KEYS, CODECS, NESTED_ONLY, RECURSIVE, SCHEMAS, TOPOLOGIES
from wire_kinds import KINDS

RANGES = {
    "i32": (-2 ** 31, 2 ** 31 - 1), "i64": (-2 ** 63, 2 ** 63 - 1), "u16": (0, 65535),
    "u32": (0, 2 ** 32 - 1), "u64": (0, 2 ** 64 - 1), "cursor": (0, 22),
}
UUID_UPPER = re.compile(r"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
FLOAT_VALUES = [0.5, -0.25, 1.5, 0.0, 0.75, 2.0, -1.0]

rng = random.Random(16)


# ----- values ---------------------------------------------------------------

def value_of(t, full):
    if t == "bool":
        return rng.choice([True, False])
    if t == "string":
        return rng.choice(["", "plain", "ünïcödé ✓", "quote \" and \\ slash /", "line\nbreak"])
    if t in RANGES:
        lo, hi = RANGES[t]
        return rng.choice([lo, hi, (lo + hi) // 2, min(hi, max(lo, 7))])
    if t == "double":
        return rng.choice([0.1, -2.5, 1e-7, 12345.678, 0.0])
    if t == "float":
        return rng.choice(FLOAT_VALUES)
    if t == "uuid":
        return str(uuid.UUID(int=rng.getrandbits(128))).upper()
    if t == "bytes":
        return base64.b64encode(bytes(rng.getrandbits(8) for _ in range(rng.choice([0, 1, 2, 3, 31])))).decode()
    if t == "stringmap":
        return {"a": "1", "key with space": "ü"} if full else {}
    if t == "rect":
        return [[1.5, -2.0], [640.0, 480.0]]
    if t == "kindbyte":
        return rng.choice(sorted(KINDS))
    if t == "channel":
        return rng.choice(["release", "beta"])
    if t == "caps":
        return caps_value(full)
    kind, arg = t
    if kind == "enum":
        return rng.choice(arg)
    if kind == "obj":
        return record_value(arg, full)
    if kind == "array":
        return [value_of(arg, full) for _ in range(2 if full else 0)]
    raise ValueError(t)


def caps_value(full):
    value = {"protocolVersions": [260604, 260714], "controlFeatures": ["a-future-feature", "wake-proxy"],
             "mediaPacketFamilies": ["fixed-header-full-frame"], "mediaTopologies": ["mosaic", "singleUnit"],
             "codecs": ["avc1", "hvc1"], "inputFeatures": ["pointer"], "diagnosticsFeatures": []}
    if full:
        value["featureGatedCodecs"] = ["pyrw"]
    return value


nesting = {}


def record_value(name, full):
    depth = nesting.get(name, 0)
    if depth >= RECURSIVE.get(name, depth + 1):
        full = False  # a record that nests itself stops growing here
    nesting[name] = depth + 1
    try:
        return record_value_at(name, full)
    finally:
        nesting[name] = depth


def record_value_at(name, full):
    schema = SCHEMAS[name]
    if name == "TavrinAudioConfiguration":
        full = False  # its own coding normalises the optional bitrates
    if schema == "caps":
        return caps_value(full)
    body = {}
    for key, t, presence in schema:
        if full or presence == "req":
            body[key] = value_of(t, full)
    if name == "HostCaptureRecoveryStatusMessage" and "expectedDisruptionMs" in body:
        body["expectedDisruptionMs"] = abs(body["expectedDisruptionMs"] // 2)
    if name == "StreamReadyDesktopGeometryContract" and full:
        body["sceneIdentity"] = "scene"
    return body


def expected_encoding(name, body):
    """What a decode and re-encode of `body` must write."""
    out = copy.deepcopy(body)
    if name == "TavrinSessionBootstrapRequest":
        out.setdefault("minimumProtocolVersion", out["protocolVersion"])
        out.setdefault("requestTakeoverIfBusy", False)
    if name == "TavrinSessionBootstrapResponse":
        out.setdefault("autoTrustGranted", False)
        out.setdefault("remoteAccessAllowed", False)
    if name == "HostCaptureRecoveryStatusMessage":
        out["expectedDisruptionMs"] = max(0, out.get("expectedDisruptionMs", 0))
    return out


def good_bodies():
    cases = []
    for name in SCHEMAS:
        if name in NESTED_ONLY:
            continue
        for variant in ("full", "minimal"):
            body = record_value(name, variant == "full")
            cases.append({"record": name, "variant": variant, "body": body, "expect": expected_encoding(name, body)})
    # Readings with a rule of their own.
    channel = record_value("HostSoftwareUpdateStatusMessage", False)
    for text, written in (("BETA", "beta"), ("Beta", "beta"), ("nightly", "beta"), ("Release", "release")):
        body = dict(channel, channel=text)
        cases.append({"record": "HostSoftwareUpdateStatusMessage", "variant": "minimal", "body": body,
                      "expect": dict(channel, channel=written)})
    recovery = {"streamID": 3, "phase": "began", "kind": "restartCapture", "expectedDisruptionMs": -250}
    cases.append({"record": "HostCaptureRecoveryStatusMessage", "variant": "minimal", "body": recovery,
                  "expect": dict(recovery, expectedDisruptionMs=0)})
    nulls = {"protocolVersion": 260714, "minimumProtocolVersion": None, "clientRequiresMediaEncryption": False,
             "requestTakeoverIfBusy": None, "connectionAttemptID": None, "clientCapabilities": None}
    cases.append({"record": "TavrinSessionBootstrapRequest", "variant": "minimal", "body": nulls,
                  "expect": {"protocolVersion": 260714, "minimumProtocolVersion": 260714,
                             "clientRequiresMediaEncryption": False, "requestTakeoverIfBusy": False}})
    integral = {"windowID": 42.0, "targetFrameRate": 60, "codec": None, "unknownKey": [1, 2]}
    cases.append({"record": "StartStreamMessage", "variant": "minimal", "body": integral,
                  "expect": {"windowID": 42, "targetFrameRate": 60}})
    lowercase = {"requestID": str(uuid.UUID(int=5)).lower()}
    cases.append({"record": "HostSupportLogArchiveRequestMessage", "variant": "minimal", "body": lowercase,
                  "expect": {"requestID": lowercase["requestID"].upper()}})
    return cases


# ----- bad bodies -----------------------------------------------------------

def wrong_values(t):
    """Values of the wrong JSON type or out of range for a field of type t."""
    if t == "bool":
        return [1, "true", [], {}]
    if t == "string":
        return [1, True, [], {}]
    if t in RANGES:
        lo, hi = RANGES[t]
        return [lo - 1, hi + 1, 3.5, "7", True, [], {}, float("nan")]
    if t in ("double", "float"):
        extra = [1e39] if t == "float" else []
        return ["1.5", True, [], {}] + extra
    if t == "uuid":
        return ["not-a-uuid", "0000000-0000-0000-0000-000000000000", "", 5,
                "{00000000-0000-0000-0000-000000000000}"]
    if t == "bytes":
        return ["AQI", "A===", "@@@@", "AQ==AQ==", "AR==", 5, "AQID\n"]
    if t == "stringmap":
        return [[], "x", {"a": 1}, {"a": None}]
    if t == "rect":
        return [[1, 2], "r", {}, [["x", 1], [1, 1]]]
    if t == "kindbyte":
        return [0, 6, 38, 256, -1, "ping", 4.5]
    if t == "channel":
        return ["stable", "Stable", "", 1]
    if t == "caps":
        return [[], "caps", {"codecs": "hvc1"}, {"protocolVersions": {}}, {"featureGatedCodecs": [1]}]
    kind, arg = t
    if kind == "enum":
        first = arg[0]
        return [first.upper() if first.upper() != first else first.lower(), first + " ", "no-such-case", 1, [], {}]
    if kind == "obj":
        return [[], "x", 1]
    if kind == "array":
        return [{}, "x", [None], [wrong_values(arg)[0]]]
    raise ValueError(t)


def bad_bodies():
    cases = []
    for name, schema in SCHEMAS.items():
        if name in NESTED_ONLY:
            continue  # checked where they are nested
        if schema == "caps":
            for bad in wrong_values("caps"):
                cases.append({"record": name, "body": bad, "why": "capabilities: %s" % json.dumps(bad)})
            continue
        base = record_value(name, True)
        cases.append({"record": name, "body": [base], "why": "not an object"})
        for key, t, presence in schema:
            if presence == "req":
                without = {k: v for k, v in base.items() if k != key}
                cases.append({"record": name, "body": without, "why": "missing %s" % key})
                cases.append({"record": name, "body": dict(base, **{key: None}), "why": "null %s" % key})
            for bad in wrong_values(t):
                if isinstance(bad, float) and math.isnan(bad):
                    continue  # JSON has no NaN
                cases.append({"record": name, "body": dict(base, **{key: bad}),
                              "why": "%s = %s" % (key, json.dumps(bad))})
            if isinstance(t, tuple) and t[0] == "obj" and SCHEMAS[t[1]] != "caps":
                inner = record_value(t[1], True)
                for inner_key, _, inner_presence in SCHEMAS[t[1]]:
                    if inner_presence == "req":
                        broken = {k: v for k, v in inner.items() if k != inner_key}
                        cases.append({"record": name, "body": dict(base, **{key: broken}),
                                      "why": "%s without %s" % (key, inner_key)})
                        break
    return cases


# ----- checking what the C++ code wrote ------------------------------------

def check_value(t, value, where, faults):
    def fault(text):
        faults.append("%s: %s (%s)" % (where, text, json.dumps(value)[:80]))

    if value is None:
        return fault("null for a present value")
    if t == "bool":
        return None if isinstance(value, bool) else fault("not a Boolean")
    if t == "string":
        return None if isinstance(value, str) else fault("not a string")
    if t in RANGES or t == "kindbyte":
        if isinstance(value, bool) or not isinstance(value, int):
            return fault("not an integer")
        lo, hi = RANGES.get(t, (0, 255))
        if not lo <= value <= hi:
            fault("outside %s" % t)
        if t == "kindbyte" and value not in KINDS:
            fault("no control kind")
        return None
    if t in ("double", "float"):
        if isinstance(value, bool) or not isinstance(value, (int, float)):
            return fault("not a number")
        if isinstance(value, float) and not math.isfinite(value):
            return fault("not finite")
        if t == "float" and abs(value) > 3.4028234663852886e38:
            return fault("outside float")
        return None
    if t == "uuid":
        return None if isinstance(value, str) and UUID_UPPER.match(value) else fault("not an upper-case UUID")
    if t == "bytes":
        if not isinstance(value, str):
            return fault("not Base64 text")
        try:
            decoded = base64.b64decode(value, validate=True)
        except (binascii.Error, ValueError):
            return fault("not strict Base64")
        if base64.b64encode(decoded).decode() != value:
            fault("not canonical Base64")
        return None
    if t == "stringmap":
        if not isinstance(value, dict) or not all(isinstance(v, str) for v in value.values()):
            fault("not a map of strings")
        return None
    if t == "rect":
        ok = (isinstance(value, list) and len(value) == 2 and
              all(isinstance(p, list) and len(p) == 2 and all(isinstance(n, (int, float)) and not isinstance(n, bool)
                                                              for n in p) for p in value))
        return None if ok else fault("not a rectangle")
    if t == "channel":
        return None if value in ("release", "beta") else fault("not a channel raw value")
    if t == "cursor":
        return check_value("u16", value, where, faults) if isinstance(value, int) and 0 <= value <= 22 else fault("no cursor type")
    if t == "caps":
        return check_caps(value, where, faults)
    kind, arg = t
    if kind == "enum":
        return None if value in arg else fault("not one of %s" % list(arg))
    if kind == "obj":
        return check_record(arg, value, None, where, faults)
    if kind == "array":
        if not isinstance(value, list):
            return fault("not an array")
        for i, item in enumerate(value):
            check_value(arg, item, "%s[%d]" % (where, i), faults)
        return None
    raise ValueError(t)


def check_caps(value, where, faults):
    if not isinstance(value, dict):
        faults.append("%s: capabilities not an object" % where)
        return
    expected = [k for k in CAPS_KEYS if k != "featureGatedCodecs"]
    for key in expected:
        if key not in value:
            faults.append("%s: capabilities without %s" % (where, key))
    for key, items in value.items():
        if key not in CAPS_KEYS:
            faults.append("%s: unknown capability key %s" % (where, key))
            continue
        if not isinstance(items, list):
            faults.append("%s.%s: not an array" % (where, key))
            continue
        if key == "featureGatedCodecs" and not items:
            faults.append("%s: empty featureGatedCodecs is left out" % where)
        if key == "protocolVersions":
            ok = all(isinstance(v, int) and not isinstance(v, bool) for v in items)
        else:
            ok = all(isinstance(v, str) for v in items)
        if not ok:
            faults.append("%s.%s: elements of the wrong type" % (where, key))
            continue
        if items != sorted(items):
            faults.append("%s.%s: not ascending" % (where, key))
        if len(set(items)) != len(items):
            faults.append("%s.%s: duplicates" % (where, key))
        if key == "codecs" and not set(items) <= {"hvc1", "avc1", "ap4h"}:
            faults.append("%s.codecs: a feature-gated codec among the baseline" % where)
        if key == "featureGatedCodecs" and not set(items) <= set(CODECS) - {"hvc1", "avc1", "ap4h"}:
            faults.append("%s.featureGatedCodecs: a baseline codec" % where)
        if key == "mediaTopologies" and not set(items) <= set(TOPOLOGIES):
            faults.append("%s.mediaTopologies: unknown topology" % where)


def check_record(name, body, variant, where, faults):
    schema = SCHEMAS[name]
    if schema == "caps":
        return check_caps(body, where, faults)
    if not isinstance(body, dict):
        faults.append("%s: not an object" % where)
        return None
    known = {key for key, _, _ in schema}
    for key in body:
        if key not in known:
            faults.append("%s: unknown key %s" % (where, key))
    for key, t, presence in schema:
        if key not in body:
            if presence in ("req", "dflt"):
                faults.append("%s: missing %s" % (where, key))
            elif variant == "full":
                faults.append("%s: full record without %s" % (where, key))
            continue
        if presence == "opt" and variant == "minimal":
            faults.append("%s: absent optional %s was written" % (where, key))
        check_value(t, body[key], "%s.%s" % (where, key), faults)
    return None


def check(path):
    with open(path) as f:
        samples = json.load(f)
    faults = []
    seen = set()
    for i, sample in enumerate(samples):
        name = sample["record"]
        seen.add(name)
        check_record(name, sample["body"], sample.get("variant"), "%s#%d" % (name, i), faults)
    missing = set(SCHEMAS) - NESTED_ONLY - seen
    for name in sorted(missing):
        faults.append("no sample of %s" % name)
    for text in faults:
        print(text)
    print("%d samples, %d faults" % (len(samples), len(faults)), file=sys.stderr)
    return 1 if faults else 0


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else ""
    if mode == "good":
        json.dump(good_bodies(), sys.stdout)
    elif mode == "bad":
        json.dump(bad_bodies(), sys.stdout)
    elif mode == "check":
        sys.exit(check(sys.argv[2]))
    else:
        print(__doc__, file=sys.stderr)
        sys.exit(2)


if __name__ == "__main__":
    main()
