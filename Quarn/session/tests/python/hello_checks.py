#!/usr/bin/python3
"""Independent checks of the session hello and the priority input lane.

Written from the protocol's text alone, with Python's json and the
cryptography package:
  - the canonical hello payload: twelve fields of the hello as compact JSON
    with sorted keys and non-ASCII written raw;
  - ECDSA P-256 / SHA-256 signatures (DER) over those bytes, verified and made;
  - the priority input frame: 0x03, then an 8-byte big-endian sequence
    number, the AES-GCM ciphertext and its 16-byte tag; the nonce is four
    zero bytes and the sequence number, the additional data the byte 0x03.

Usage: hello_checks.py INPUT.json OUTPUT.json
"""
import base64
import hashlib
import json
import sys
import uuid

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat


def canonical_payload(hello):
    identity = hello["identity"]
    payload = {
        "deviceID": hello["deviceID"],
        "deviceName": hello["deviceName"],
        "deviceType": hello["deviceType"],
        "protocolVersion": 3,
        "advertisement": hello["advertisement"],
        "supportedFeatures": sorted(hello["supportedFeatures"]),
        "keyID": identity["keyID"],
        "publicKey": identity["publicKey"],
        "ephemeralPublicKey": identity["ephemeralPublicKey"],
        "timestampMs": identity["timestampMs"],
        "nonce": identity["nonce"],
    }
    if hello.get("iCloudUserID") is not None:
        payload["iCloudUserID"] = hello["iCloudUserID"]
    return json.dumps(payload, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode("utf-8")


def verifies(hello):
    identity = hello["identity"]
    try:
        key = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), base64.b64decode(identity["publicKey"]))
        key.verify(base64.b64decode(identity["signature"]), canonical_payload(hello), ec.ECDSA(hashes.SHA256()))
        return True
    except (InvalidSignature, ValueError):
        return False


def x963(public_key):
    return public_key.public_bytes(Encoding.X962, PublicFormat.UncompressedPoint)


def signed_hello(request, timestamp_ms):
    signing = ec.generate_private_key(ec.SECP256R1())
    ephemeral = ec.generate_private_key(ec.SECP256R1())
    public = x963(signing.public_key())
    hello = {
        "deviceID": request["deviceID"],
        "deviceName": request["deviceName"],
        "deviceType": request["deviceType"],
        "protocolVersion": 3,
        "advertisement": request["advertisement"],
        "supportedFeatures": sorted(request["supportedFeatures"]),
        "identity": {
            "keyID": hashlib.sha256(public).hexdigest(),
            "publicKey": base64.b64encode(public).decode(),
            "ephemeralPublicKey": base64.b64encode(x963(ephemeral.public_key())).decode(),
            "timestampMs": timestamp_ms,
            "nonce": str(uuid.uuid4()),
        },
    }
    if "iCloudUserID" in request:
        hello["iCloudUserID"] = request["iCloudUserID"]
    signature = signing.sign(canonical_payload(hello), ec.ECDSA(hashes.SHA256()))
    hello["identity"]["signature"] = base64.b64encode(signature).decode()
    return hello


def open_lane_frame(key, frame):
    if len(frame) < 1 + 8 + 16 or frame[0] != 3:
        raise ValueError("not a priority input frame")
    record = frame[1:]
    nonce = bytes(4) + record[:8]
    return AESGCM(key).decrypt(nonce, record[8:], b"\x03")


def main():
    with open(sys.argv[1], encoding="utf-8") as source:
        cases = json.load(source)
    result = {
        "canonical": [base64.b64encode(canonical_payload(h)).decode() for h in cases["hellos"]],
        "verified": [verifies(h) for h in cases["hellos"]],
        "signed": [signed_hello(r, cases["timestampMs"]) for r in cases["sign"]],
        "opened": [
            base64.b64encode(open_lane_frame(base64.b64decode(f["key"]), base64.b64decode(f["frame"]))).decode()
            for f in cases["laneFrames"]
        ],
    }
    with open(sys.argv[2], "w", encoding="utf-8") as sink:
        json.dump(result, sink, ensure_ascii=True)


if __name__ == "__main__":
    main()
