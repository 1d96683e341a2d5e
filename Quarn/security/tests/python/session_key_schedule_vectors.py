#!/usr/bin/python3
"""Known answers for the session key schedule.

Written from the protocol's text alone, with hashlib and the cryptography
package:
  - the shared secret is the P-256 ECDH secret (the X coordinate, 32 bytes)
    of one side's ephemeral private key and the other's ephemeral public key;
  - the transcript is the JSON object {"initiatorHello", "receiverHello"}
    holding both hellos in their JSON form, written compact, with object keys
    sorted at every level, "/" not escaped, text as UTF-8, bytes as Base64;
  - the salt is SHA-256 of the transcript bytes;
  - each of the eight keys is HKDF-SHA256 of the shared secret with that salt
    and its label's ASCII bytes as info, 32 bytes long.

Prints the vectors the C++ tests hold. Usage: session_key_schedule_vectors.py
"""
import base64
import hashlib
import json

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

# Private scalars of the fixture (the C++ test uses the same ones).
INITIATOR_EPHEMERAL = 0x1F2E3D4C5B6A79880102030405060708090A0B0C0D0E0F101112131415161718
RECEIVER_EPHEMERAL = 0x0A1B2C3D4E5F60718293A4B5C6D7E8F90123456789ABCDEF0011223344556677
INITIATOR_SIGNING = 0x3333333333333333333333333333333333333333333333333333333333333333
RECEIVER_SIGNING = 0x4444444444444444444444444444444444444444444444444444444444444444

# The labels in the order of the initiator's fields: control send/receive,
# data send/receive, priority input send/receive, key confirmation send/receive.
LABELS = [
    ("controlSendKey", "quarn-session-control-initiator-v1", "quarn-session-control-receiver-v1"),
    ("controlReceiveKey", "quarn-session-control-receiver-v1", "quarn-session-control-initiator-v1"),
    ("dataSendKey", "quarn-session-data-initiator-v1", "quarn-session-data-receiver-v1"),
    ("dataReceiveKey", "quarn-session-data-receiver-v1", "quarn-session-data-initiator-v1"),
    ("priorityInputSendKey", "quarn-session-priority-input-initiator-v1", "quarn-session-priority-input-receiver-v1"),
    ("priorityInputReceiveKey", "quarn-session-priority-input-receiver-v1", "quarn-session-priority-input-initiator-v1"),
    ("keyConfirmationSendKey", "quarn-session-key-confirm-initiator-v2", "quarn-session-key-confirm-receiver-v2"),
    ("keyConfirmationReceiveKey", "quarn-session-key-confirm-receiver-v2", "quarn-session-key-confirm-initiator-v2"),
]


def private_key(scalar):
    return ec.derive_private_key(scalar, ec.SECP256R1())


def x963(key):
    return key.public_key().public_bytes(serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint)


def b64(data):
    return base64.b64encode(data).decode("ascii")


def key_id(public_key):
    # The key identifier: SHA-256 of the X9.63 public key, lower-case hex.
    return hashlib.sha256(public_key).hexdigest()


def initiator_hello():
    signing = x963(private_key(INITIATOR_SIGNING))
    return {
        "deviceID": "6F9619FF-8B86-D011-B42D-00CF4FC964FF",
        "deviceName": "Ada's Mac / Studio \u00e9",
        "deviceType": "mac",
        "protocolVersion": 3,
        "advertisement": {
            "protocolVersion": 3,
            "deviceID": "6F9619FF-8B86-D011-B42D-00CF4FC964FF",
            "identityKeyID": key_id(signing),
            "deviceType": "mac",
            "hostName": "ada-studio.local",
            "directTransports": [{"transportKind": "udp", "port": 9000, "pathKind": "wifi"},
                                 {"transportKind": "tcp", "port": 9001}],
            "metadata": {"path": "/a/b", "z": "last", "a": "first"},
        },
        "supportedFeatures": ["quarn.session-encryption.v1", "quarn.session-security.v2"],
        "iCloudUserID": "_0123abcd",
        "identity": {
            "keyID": key_id(signing),
            "publicKey": b64(signing),
            "ephemeralPublicKey": b64(x963(private_key(INITIATOR_EPHEMERAL))),
            "timestampMs": 1700000000123,
            "nonce": "nonce-initiator+/=",
            "signature": b64(bytes([0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x02])),
        },
    }


def receiver_hello():
    signing = x963(private_key(RECEIVER_SIGNING))
    return {
        "deviceID": "00000000-0000-4000-8000-000000000001",
        "deviceName": "Host",
        "deviceType": "futureDevice",  # a type this side does not know travels as it came
        "protocolVersion": 3,
        "advertisement": {"protocolVersion": 1, "directTransports": [], "metadata": {}},
        "supportedFeatures": [],
        "identity": {
            "keyID": key_id(signing),
            "publicKey": b64(signing),
            "ephemeralPublicKey": b64(x963(private_key(RECEIVER_EPHEMERAL))),
            "timestampMs": 1700000000456,
            "nonce": "nonce-receiver",
            "signature": b64(bytes(range(72))),
        },
    }


def transcript_bytes():
    transcript = {"initiatorHello": initiator_hello(), "receiverHello": receiver_hello()}
    return json.dumps(transcript, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode("utf-8")


def main():
    initiator = private_key(INITIATOR_EPHEMERAL)
    receiver = private_key(RECEIVER_EPHEMERAL)
    secret = initiator.exchange(ec.ECDH(), receiver.public_key())
    assert secret == receiver.exchange(ec.ECDH(), initiator.public_key())
    transcript = transcript_bytes()
    salt = hashlib.sha256(transcript).digest()
    print(f"# transcript {transcript.decode('utf-8')}")
    print(f"# shared secret {secret.hex()}")
    print(f"# salt {salt.hex()}")
    for field, initiator_label, receiver_label in LABELS:
        initiator_key = HKDF(hashes.SHA256(), 32, salt, initiator_label.encode("ascii")).derive(secret)
        receiver_key = HKDF(hashes.SHA256(), 32, salt, receiver_label.encode("ascii")).derive(secret)
        print(f"# {field}: initiator {initiator_key.hex()}")
        print(f"#   receiver {receiver_key.hex()}")


if __name__ == "__main__":
    main()
