#!/usr/bin/python3
"""Known answers for the bootstrap control payload key and sealed payloads.

Written from the protocol's text alone, with hashlib and the cryptography
package:
  - the salt is SHA-256 of the text "<request id in lower case>|<timestamp
    in milliseconds, decimal>|<nonce>";
  - the key is HKDF-SHA256 of the shared secret (white space and line breaks
    trimmed at both ends), with that salt and the info "bootstrap-control-seal",
    32 bytes long;
  - a sealed payload is the 12-byte AES-GCM nonce, the ciphertext and the
    16-byte tag, in that order, over the payload's compact JSON.

Prints the vectors the C++ tests hold. Usage: payload_key_vectors.py
"""
import hashlib
import json

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

LABEL = b"bootstrap-control-seal"

CASES = [
    # name, secret as stored, request id, timestamp ms, nonce
    ("plain", "c2VjcmV0LXNoYXJlZC1ieS1ob3N0", "6F9619FF-8B86-D011-B42D-00CF4FC964FF", 1700000000123, "n0nce-A"),
    ("trimmed secret, empty nonce", "  \tspaced secret\n", "00000000-0000-4000-8000-000000000001", 0, ""),
    ("non-ASCII nonce", "s", "ffffffff-ffff-4fff-bfff-ffffffffffff", 9007199254740993, "n\u00e9-\u2603"),
]


def derive(secret, request_id, timestamp_ms, nonce):
    salt_text = f"{request_id.lower()}|{timestamp_ms}|{nonce}"
    salt = hashlib.sha256(salt_text.encode("utf-8")).digest()
    ikm = secret.strip(" \t\n\r\v\f").encode("utf-8")
    return salt_text, salt, HKDF(hashes.SHA256(), 32, salt, LABEL).derive(ikm)


def main():
    for name, secret, request_id, timestamp_ms, nonce in CASES:
        salt_text, salt, key = derive(secret, request_id, timestamp_ms, nonce)
        print(f"# {name}: salt text {json.dumps(salt_text)}")
        print(f"#   salt {salt.hex()}")
        print(f"#   key  {key.hex()}")
    # A credentials payload sealed with a fixed AES-GCM nonce under the first key.
    _, _, key = derive(*CASES[0][1:])
    plaintext = json.dumps({"userIdentifier": "ada", "secret": "pa55 w\u00f6rd"}, separators=(",", ":"),
                           ensure_ascii=False).encode("utf-8")
    gcm_nonce = bytes(range(12))
    sealed = gcm_nonce + AESGCM(key).encrypt(gcm_nonce, plaintext, None)
    print(f"# sealed credentials {sealed.hex()}")


if __name__ == "__main__":
    main()
