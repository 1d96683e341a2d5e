#!/usr/bin/python3
"""Another device of the account, written from the record format alone.

It opens the private database file that the C++ side keeps (STRICT tables:
zones, records, fields with a kind tag per value) with Python's sqlite3
module, writes peer records straight into it, and reads back and checks
what the C++ side wrote.

  peer_device.py write-mixed DB                 records with wrong kinds, bad blobs, no deviceID, a host catalog
  peer_device.py write-many DB COUNT            COUNT plain peer records named peer-0000...
  peer_device.py set-field DB ZONE RECORD TYPE FIELD KIND VALUE
                                                one field, as a changed-keys save of another device would
  peer_device.py check-registered DB DEVICE_ID NAME KEY_HEX
                                                checks this device's peer and identity records; prints JSON
  peer_device.py integrity DB                   PRAGMA integrity_check
"""
import base64
import hashlib
import json
import sqlite3
import sys
import time
import uuid

OWNER = "__defaultOwner__"
PEER_ZONE = "QuarnPeerZone"
PEER_TYPE = "QuarnPeer"


def connect(path):
    db = sqlite3.connect(path, timeout=10, isolation_level=None)
    db.execute("PRAGMA foreign_keys = ON")
    return db


def next_tag(db):
    value = db.execute(
        "INSERT INTO counters(name, value) VALUES ('change', 1) "
        "ON CONFLICT(name) DO UPDATE SET value = value + 1 RETURNING value").fetchone()[0]
    return "py%d" % value


def put_record(db, zone, name, record_type, fields):
    """fields: name -> (kind, value); kinds are the stored tags."""
    now = time.time()
    db.execute("INSERT OR IGNORE INTO zones(zone_name, owner_name) VALUES (?, ?)", (zone, OWNER))
    row = db.execute("SELECT id FROM records WHERE zone_name = ? AND owner_name = ? AND record_name = ?",
                     (zone, OWNER, name)).fetchone()
    tag = next_tag(db)
    if row is None:
        rid = db.execute(
            "INSERT INTO records(zone_name, owner_name, record_name, record_type, change_tag, created_at, modified_at) "
            "VALUES (?, ?, ?, ?, ?, ?, ?) RETURNING id", (zone, OWNER, name, record_type, tag, now, now)).fetchone()[0]
    else:
        rid = row[0]
        db.execute("UPDATE records SET change_tag = ?, modified_at = ? WHERE id = ?", (tag, now, rid))
    for field, (kind, value) in fields.items():
        db.execute("INSERT OR REPLACE INTO fields(record_id, name, type, value) VALUES (?, ?, ?, ?)",
                   (rid, field, kind, value))


def advertisement(device_id, key_id=None, device_type="mac", metadata=None):
    ad = {"protocolVersion": 1, "deviceID": str(device_id).upper(), "directTransports": [], "metadata": metadata or {}}
    if key_id is not None:
        ad["identityKeyID"] = key_id
    if device_type is not None:
        ad["deviceType"] = device_type
    return json.dumps(ad).encode()


def host_catalog(entries):
    catalog = {"entries": [{"appID": app, "displayName": name, "metadata": {}, "supportedFeatures": []}
                           for app, name in entries]}
    return base64.b64encode(json.dumps(catalog).encode()).decode()


def write_mixed(path):
    db = connect(path)
    db.execute("BEGIN IMMEDIATE")
    ids = {k: uuid.uuid4() for k in ("typed", "blobs", "catalog", "lower")}
    # Values of another kind than the format says: "remoteAccessEnabled" as a text "1", "lastSeen" as a text.
    put_record(db, PEER_ZONE, str(ids["typed"]).upper(), PEER_TYPE, {
        "deviceID": ("string", str(ids["typed"]).upper()),
        "name": ("string", "Wrong Kinds"),
        "remoteAccessEnabled": ("string", "1"),
        "lastSeen": ("string", "yesterday"),
        "identityPublicKey": ("string", "not bytes"),
        "deviceType": ("int64", 1),
    })
    # Blobs that do not decode.
    put_record(db, PEER_ZONE, str(ids["blobs"]).upper(), PEER_TYPE, {
        "deviceID": ("string", str(ids["blobs"]).upper()),
        "name": ("string", "Bad Blobs"),
        "deviceType": ("string", "iPhone"),
        "advertisementBlob": ("bytes", b"\xff\xfe not json"),
        "bootstrapMetadataBlob": ("bytes", b'{"enabled": "yes"}'),
        "overlayHintsBlob": ("bytes", b'[{"host": "a", "probePort": 9852}, {"host": "b", "probePort": 70000}]'),
        "remoteAccessEnabled": ("int64", 5),
        "relaySessionID": ("string", "relay-7"),
        "lastSeen": ("date", 1700000000.5),
    })
    # No device identifier at all.
    put_record(db, PEER_ZONE, "no-device-id", PEER_TYPE, {"name": ("string", "Nameless")})
    # A host catalog of three applications.
    meta = {"quarn.host.catalog.v1": host_catalog([("app.one", "One"), ("app.two", "Two"), ("app.three", "Three")])}
    put_record(db, PEER_ZONE, "catalog-host", PEER_TYPE, {
        "deviceID": ("string", str(ids["catalog"]).upper()),
        "name": ("string", "Catalog Host"),
        "advertisementBlob": ("bytes", advertisement(ids["catalog"], "kid", "mac", meta)),
        "overlayHintsBlob": ("bytes", b'[{"host": "host.overlay", "probePort": 9852}, {"host": "bare.overlay"}]'),
        "remoteAccessEnabled": ("int64", 1),
        "relaySessionID": ("string", "relay-1"),
    })
    # A device identifier in lower case.
    put_record(db, PEER_ZONE, "lower-case", PEER_TYPE, {
        "deviceID": ("string", str(ids["lower"]).lower()),
        "name": ("string", "Lower Case"),
    })
    db.execute("COMMIT")
    print(json.dumps({k: str(v).upper() for k, v in ids.items()}))


def write_many(path, count):
    db = connect(path)
    db.execute("BEGIN IMMEDIATE")
    for i in range(count):
        device = str(uuid.uuid4()).upper()
        put_record(db, PEER_ZONE, device, PEER_TYPE, {
            "deviceID": ("string", device),
            "name": ("string", "peer-%04d" % i),
            "advertisementBlob": ("bytes", advertisement(device, "key-%d" % i)),
            "lastSeen": ("date", 1700000000.0 + i),
        })
    db.execute("COMMIT")
    print(count)


def set_field(path, zone, record, record_type, field, kind, value):
    db = connect(path)
    db.execute("BEGIN IMMEDIATE")
    parsed = {"string": value, "int64": int(value) if kind == "int64" else None,
              "bytes": bytes.fromhex(value) if kind == "bytes" else None,
              "double": float(value) if kind in ("double", "date") else None,
              "date": float(value) if kind in ("double", "date") else None}[kind]
    put_record(db, zone, record, record_type, {field: (kind, parsed)})
    db.execute("COMMIT")


def fields_of(db, zone, name):
    row = db.execute("SELECT id, record_type FROM records WHERE zone_name = ? AND owner_name = ? AND record_name = ?",
                     (zone, OWNER, name)).fetchone()
    if row is None:
        return None, None
    fields = {}
    for field, kind, value, stored in db.execute(
            "SELECT name, type, value, typeof(value) FROM fields WHERE record_id = ?", (row[0],)):
        fields[field] = (kind, value, stored)
    return row[1], fields


def check_registered(path, device_id, name, key_hex):
    db = connect(path)
    problems = []
    device = device_id.upper()
    record_type, fields = fields_of(db, PEER_ZONE, device)
    if fields is None:
        print(json.dumps({"ok": False, "problems": ["no peer record named " + device]}))
        return

    def expect(field, kind, stored):
        if field not in fields:
            problems.append("missing " + field)
            return None
        if fields[field][0] != kind or fields[field][2] != stored:
            problems.append("%s is %s/%s" % (field, fields[field][0], fields[field][2]))
            return None
        return fields[field][1]

    if record_type != PEER_TYPE:
        problems.append("record type " + str(record_type))
    if expect("deviceID", "string", "text") != device:
        problems.append("deviceID is not the upper-case UUID")
    if expect("name", "string", "text") != name:
        problems.append("name differs")
    if expect("deviceType", "string", "text") not in ("mac", "iPad", "iPhone", "vision", "unknown"):
        problems.append("deviceType is no raw value")
    if expect("remoteAccessEnabled", "int64", "integer") not in (0, 1):
        problems.append("remoteAccessEnabled is not 0 or 1")
    expect("lastSeen", "date", "real")
    expect("createdAt", "date", "real")
    blob = expect("advertisementBlob", "bytes", "blob")
    if blob is not None:
        ad = json.loads(blob)
        if ad.get("deviceID", "").upper() != device:
            problems.append("advertisement names another device")
        for key in ("protocolVersion", "directTransports", "metadata"):
            if key not in ad:
                problems.append("advertisement lacks " + key)
    hints = expect("overlayHintsBlob", "bytes", "blob")
    if hints is not None:
        for hint in json.loads(hints):
            if not isinstance(hint.get("host"), str):
                problems.append("hint without host")
            port = hint.get("probePort")
            if port is not None and not (isinstance(port, int) and 0 <= port <= 65535):
                problems.append("bad probePort")
    boot = expect("bootstrapMetadataBlob", "bytes", "blob")
    if boot is not None and not isinstance(json.loads(boot).get("enabled"), bool):
        problems.append("bootstrap metadata lacks enabled")
    key = bytes.fromhex(key_hex)
    if expect("identityPublicKey", "bytes", "blob") != key:
        problems.append("identityPublicKey differs")
    if "keyID" in fields:
        problems.append("the peer record carries a key identifier")

    key_id = hashlib.sha256(key).hexdigest()
    identity_type, identity = fields_of(db, PEER_ZONE, "identity-" + key_id)
    if identity is None:
        problems.append("no identity record")
    else:
        if identity_type != "QuarnParticipantIdentity":
            problems.append("identity record type " + identity_type)
        if identity.get("keyID", (None, None))[1] != key_id:
            problems.append("identity keyID differs")
        if identity.get("publicKey", (None, None, None))[1] != key or identity["publicKey"][0] != "bytes":
            problems.append("identity publicKey differs")
        if identity.get("lastSeen", ("",))[0] != "date":
            problems.append("identity lastSeen is not a date")
    print(json.dumps({"ok": not problems, "problems": problems, "fields": sorted(fields)}))


def main(argv):
    command = argv[1]
    if command == "write-mixed":
        write_mixed(argv[2])
    elif command == "write-many":
        write_many(argv[2], int(argv[3]))
    elif command == "set-field":
        set_field(*argv[2:9])
    elif command == "check-registered":
        check_registered(argv[2], argv[3], argv[4], argv[5])
    elif command == "integrity":
        print(connect(argv[2]).execute("PRAGMA integrity_check").fetchone()[0])
    else:
        raise SystemExit("unknown command " + command)


if __name__ == "__main__":
    main(sys.argv)
