#!/usr/bin/python3
"""Independent check of the kit's media security, written from the protocol
description alone.

Reads a JSON request (argv[1]) and writes a JSON answer (argv[2]):
- "derivations": recompute each session key from the host's private scalar
  and the client's X9.63 public key (ECDH P-256), HKDF-SHA256 with the
  SHA-256 of the canonical derivation text as salt;
- "open": open payloads the library sealed, with nonces built here from the
  header fields and the direction; the serialized header is the additional
  data when "aad" is given;
- "seal": seal plaintexts here the same way, for the library to open;
- "clipboardOpen" / "clipboardSeal": the combined form, nonce ‖ ciphertext ‖ tag.
"""
import base64
import hashlib
import json
import os
import struct
import sys

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

TYPE_TAG = "tavrin-media-key-kdf-v1"
SESSION_INFO = b"tavrin-media-session-v1"
HOST_ROLE = "tavrin-authn-host-nonce"
CLIENT_ROLE = "tavrin-authn-client-nonce"
KIND_BYTE = {"video": 1, "audio": 2, "mosaic": 3}


def derivation_text(d):
    fields = {
        "clientID": d["clientID"].lower(),
        "clientKeyID": d["clientKeyID"],
        "clientNonce": CLIENT_ROLE if d["authenticatedSession"] else d["clientNonce"],
        "hostID": d["hostID"].lower(),
        "hostKeyID": d["hostKeyID"],
        "hostNonce": HOST_ROLE if d["authenticatedSession"] else d["hostNonce"],
        "type": TYPE_TAG,
    }
    if d["bind"]:
        fields["datagramRegistrationToken"] = base64.b64encode(bytes.fromhex(d["token"])).decode()
    return "\n".join(f"{name}={fields[name]}" for name in sorted(fields))


def session_key(d):
    private = ec.derive_private_key(int(d["hostPrivateKey"], 16), ec.SECP256R1())
    peer = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), bytes.fromhex(d["clientPublicKey"]))
    secret = private.exchange(ec.ECDH(), peer)
    salt = hashlib.sha256(derivation_text(d).encode()).digest()
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=salt, info=SESSION_INFO).derive(secret)


def nonce(p):
    kind = p["kind"]
    if kind == "video":
        epoch = p["epoch"] & 0xFF
        sequence = p["sequenceNumber"]
    elif kind == "mosaic":
        epoch = (p["mediaEpoch"] ^ p["tilePlanEpoch"]) & 0xFF
        sequence = p["packetSequence"]
    else:
        epoch = 0
        sequence = p["sequenceNumber"]
    return struct.pack("<BBBBHIH", 1, p["direction"], KIND_BYTE[kind], epoch, p["streamID"], sequence,
                       p["fragmentIndex"])


def aad(p):
    return bytes.fromhex(p["aad"]) if p.get("aad") else None


def main():
    with open(sys.argv[1]) as f:
        request = json.load(f)
    answer = {"derivations": [], "open": [], "seal": [], "clipboardOpen": [], "clipboardSeal": []}
    for d in request["derivations"]:
        answer["derivations"].append({"text": derivation_text(d), "key": session_key(d).hex()})
    key = AESGCM(bytes.fromhex(request["key"]))
    for p in request["open"]:
        n = nonce(p)
        plain = key.decrypt(n, bytes.fromhex(p["sealed"]), aad(p))
        answer["open"].append({"nonce": n.hex(), "plaintext": plain.hex()})
    for p in request["seal"]:
        answer["seal"].append(key.encrypt(nonce(p), bytes.fromhex(p["plaintext"]), aad(p)).hex())
    for c in request["clipboardOpen"]:
        combined = bytes.fromhex(c)
        answer["clipboardOpen"].append(key.decrypt(combined[:12], combined[12:], None).hex())
    for c in request["clipboardSeal"]:
        n = os.urandom(12)
        answer["clipboardSeal"].append((n + key.encrypt(n, bytes.fromhex(c), None)).hex())
    with open(sys.argv[2], "w") as f:
        json.dump(answer, f)


if __name__ == "__main__":
    main()
