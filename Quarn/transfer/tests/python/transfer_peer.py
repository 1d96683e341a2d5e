#!/usr/bin/env python3
"""An independent transfer engine, the peer of the C++ one in the tests.

Written from the description of the transfer wire alone (the control stream,
its JSON messages, the offer record, the data streams), not from the C++ code.
It talks to the session through the tests' stream bridge: the file descriptor
given as the first argument carries frames of
    kind (1 byte) | stream id (4 bytes, big-endian) | length (4 bytes) | payload
    bridge -> peer: "O" the other side opened a stream (payload: its label),
                    "D" one payload arrived on a stream, "E" a stream ended;
    peer -> bridge: "O" open a stream (payload: label), "D" send one payload,
                    "C" close a stream, "R" one report line for the test;
    and "G" from the test, to go on where a scenario waits for it.
The second argument names the scenario, the rest are its arguments. Reports
are short text lines; the peer runs until the bridge closes its end.
"""
import hashlib
import json
import os
import re
import socket
import struct
import sys
import uuid

CONTROL_LABEL = "quarn.transfer.control.v1"
DATA_PREFIX = "quarn.transfer.data."
KINDS = ("offer", "accept", "decline", "cancel", "complete")
UUID_UPPER = re.compile(r"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
UUID_LOWER = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
MAX_CONTROL_BYTES = 262_144


class Bridge:
    def __init__(self, fd):
        self.sock = socket.socket(fileno=fd)
        self.buffer = b""
        self.next_id = 1

    def send(self, kind, stream, payload=b""):
        self.sock.sendall(kind.encode() + struct.pack(">II", stream, len(payload)) + payload)

    def report(self, text):
        self.send("R", 0, text.encode())

    def open(self, label):
        stream = self.next_id
        self.next_id += 1
        self.send("O", stream, label.encode())
        return stream

    def frame(self):
        """The next frame, or None when the bridge has closed its end."""
        while len(self.buffer) < 9 or len(self.buffer) < 9 + struct.unpack(">I", self.buffer[5:9])[0]:
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                return None
            self.buffer += chunk
        kind = chr(self.buffer[0])
        stream, length = struct.unpack(">II", self.buffer[1:9])
        payload = self.buffer[9 : 9 + length]
        self.buffer = self.buffer[9 + length :]
        return kind, stream, payload


def wire_problem(payload):
    """Why a control payload from the other engine breaks the writer's rules, or None."""
    try:
        message = json.loads(payload.decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as error:
        return "not JSON: %s" % error
    if not isinstance(message, dict):
        return "not an object"
    if message.get("kind") not in KINDS:
        return "bad kind"
    for key, value in message.items():
        if value is None:
            return "null for " + key
    if "transferID" in message and not UUID_UPPER.match(message["transferID"]):
        return "transferID not upper-case canonical"
    if message["kind"] == "offer":
        offer = message.get("offer")
        if not isinstance(offer, dict):
            return "offer missing"
        for key in ("id", "logicalName", "byteLength", "metadata"):
            if key not in offer:
                return "offer lacks " + key
        if not UUID_UPPER.match(offer["id"]):
            return "offer id not upper-case canonical"
        if any(value is None for value in offer.values()):
            return "null in offer"
        if not isinstance(offer["metadata"], dict):
            return "metadata not an object"
    if message["kind"] == "accept" and not isinstance(message.get("resumeOffset"), int):
        return "accept without resumeOffset"
    return None


def control(kind, transfer_id, **fields):
    message = {"kind": kind, "transferID": str(transfer_id).upper()}
    message.update(fields)
    return json.dumps(message).encode()


def offer_message(transfer_id, name, length, digest=None, padding=0):
    offer = {"id": str(transfer_id).upper(), "logicalName": name, "byteLength": length, "metadata": {}}
    if digest is not None:
        offer["sha256Hex"] = digest
    message = {"kind": "offer", "transferID": str(transfer_id).upper(), "offer": offer}
    if padding:
        message["padding"] = "p" * padding
    return json.dumps(message, separators=(",", ":")).encode()


def padded_offer(transfer_id, total):
    """An offer message of exactly `total` encoded bytes (an unknown key pads it)."""
    base = len(offer_message(transfer_id, "padded", 1, padding=1)) - 1
    return offer_message(transfer_id, "padded", 1, padding=total - base)


def pattern(length):
    out = bytearray(length)
    x = 88172645463325252
    for i in range(length):
        x ^= (x << 13) & 0xFFFFFFFFFFFFFFFF
        x ^= x >> 7
        x ^= (x << 17) & 0xFFFFFFFFFFFFFFFF
        out[i] = x & 0xFF
    return bytes(out)


class Peer:
    def __init__(self, bridge):
        self.bridge = bridge
        self.control_out = None
        self.control_in = None
        self.labels = {}

    def send_control(self, payload):
        if self.control_out is None:
            self.control_out = self.bridge.open(CONTROL_LABEL)
        self.bridge.send("D", self.control_out, payload)

    def events(self):
        """Frames from the bridge, each reported stream end also as a line."""
        while True:
            frame = self.bridge.frame()
            if frame is None:
                return
            kind, stream, payload = frame
            if kind == "O":
                label = payload.decode()
                self.labels[stream] = label
                if label == CONTROL_LABEL:
                    self.control_in = stream
            yield kind, stream, payload

    # The receiving side: takes the other engine's offers, each into memory.
    def receive(self, resume_offset):
        transfers = {}  # id text (upper) -> state
        for kind, stream, payload in self.events():
            if kind == "E" and self.labels.get(stream, "").startswith(DATA_PREFIX):
                key = self.labels[stream][len(DATA_PREFIX) :].upper()
                if key in transfers:
                    transfers[key]["data_done"] = True
                    self.finish_if_possible(transfers, key)
                continue
            if kind == "O" and self.labels[stream].startswith(DATA_PREFIX):
                suffix = self.labels[stream][len(DATA_PREFIX) :]
                self.bridge.report("data-label " + ("lower" if UUID_LOWER.match(suffix) else "not-lower"))
                continue
            if kind != "D":
                continue
            if stream == self.control_in:
                problem = wire_problem(payload)
                if problem:
                    self.bridge.report("wire " + problem)
                    continue
                message = json.loads(payload)
                key = message.get("transferID", "").upper()
                if message["kind"] == "offer":
                    offer = message["offer"]
                    transfers[key] = {"offer": offer, "data": bytearray(), "data_done": False, "complete": None}
                    self.bridge.report("offer %s %d %s" % (offer["logicalName"], offer["byteLength"],
                                                           offer.get("sha256Hex", "-")))
                    self.send_control(control("accept", key, resumeOffset=resume_offset))
                elif message["kind"] == "complete" and key in transfers:
                    transfers[key]["complete"] = message
                    self.finish_if_possible(transfers, key)
                else:
                    self.bridge.report("control " + message["kind"])
            elif self.labels.get(stream, "").startswith(DATA_PREFIX):
                key = self.labels[stream][len(DATA_PREFIX) :].upper()
                if key in transfers:
                    transfers[key]["data"] += payload

    def finish_if_possible(self, transfers, key):
        record = transfers[key]
        if not record["data_done"] or record["complete"] is None:
            return
        del transfers[key]
        offer, data, complete = record["offer"], bytes(record["data"]), record["complete"]
        digest = hashlib.sha256(data).hexdigest()
        if complete.get("sha256Hex") != offer.get("sha256Hex"):
            self.bridge.report("failed complete digest differs from the offer's")
        elif len(data) != offer["byteLength"]:
            self.bridge.report("failed length %d of %d" % (len(data), offer["byteLength"]))
        elif "sha256Hex" in offer and offer["sha256Hex"].lower() != digest:
            self.bridge.report("failed integrity")
            self.send_control(control("cancel", key))
        else:
            self.bridge.report("completed %d %s" % (len(data), digest))

    # The sending side: one transfer, told how to end it.
    def send(self, length, digest_mode, ending):
        data = pattern(length)
        transfer_id = uuid.uuid4()
        # "complete-only…": the offer carries no digest and the complete does.
        complete_only = digest_mode.startswith("complete-only")
        digest = {"none": None, "lower": hashlib.sha256(data).hexdigest(),
                  "upper": hashlib.sha256(data).hexdigest().upper(), "wrong": "0" * 64,
                  "complete-only": hashlib.sha256(data).hexdigest(),
                  "complete-only-wrong": "0" * 64}[digest_mode]
        self.send_control(offer_message(transfer_id, "from-python.bin", length, None if complete_only else digest))
        data_stream = None
        for kind, stream, payload in self.events():
            if kind == "E":
                self.bridge.report("ended " + self.labels.get(stream, "own"))
                continue
            if kind != "D" or stream != self.control_in:
                continue
            message = json.loads(payload)
            self.bridge.report("control " + message["kind"])
            if message["kind"] != "accept" or data_stream is not None:
                continue
            complete = {"kind": "complete", "transferID": str(transfer_id).upper()}
            if digest is not None:
                complete["sha256Hex"] = digest
            data_stream = self.bridge.open(DATA_PREFIX + str(transfer_id))
            if ending == "complete-first":
                self.send_control(json.dumps(complete).encode())
            body = data[message["resumeOffset"] :] + (b"\x00" if ending == "past-length" else b"")
            for at in range(0, len(body), 65_536):
                self.bridge.send("D", data_stream, body[at : at + 65_536])
            self.bridge.send("C", data_stream)
            if ending in ("complete-after", "past-length"):
                self.send_control(json.dumps(complete).encode())
            self.bridge.report("sent " + hashlib.sha256(data).hexdigest())

    # Offers that no one answers, then what comes back.
    def offers(self, count):
        ids = [uuid.uuid4() for _ in range(count)]
        for index, transfer_id in enumerate(ids):
            self.send_control(offer_message(transfer_id, "offer-%d" % index, 1))
        self.answers(ids)

    def answers(self, ids):
        for kind, stream, payload in self.events():
            if kind == "E":
                self.bridge.report("ended " + ("own-control" if stream == self.control_out else
                                                self.labels.get(stream, "own-data")))
            elif kind == "D" and stream == self.control_in:
                message = json.loads(payload)
                key = message.get("transferID", "").upper()
                index = next((i for i, t in enumerate(ids) if str(t).upper() == key), -1)
                self.bridge.report("%s %d" % (message["kind"], index))

    # Offers of exactly the given encoded sizes.
    def sized_offers(self, sizes):
        ids = [uuid.uuid4() for _ in sizes]
        for transfer_id, size in zip(ids, sizes):
            payload = padded_offer(transfer_id, size)
            assert len(payload) == size
            self.send_control(payload)
        self.answers(ids)

    # Payloads that are no message, between two good offers.
    def bad_messages(self):
        ids = [uuid.uuid4(), uuid.uuid4()]
        self.send_control(offer_message(ids[0], "before", 1))
        for payload in (b"not json", b"[1,2]", b"{}", b'{"kind":"resume"}', b'{"kind":"OFFER"}',
                        b'{"kind":"offer","offer":{"id":"%s","logicalName":"x","byteLength":1}}' % str(
                            uuid.uuid4()).encode(), b"\xff\xfe"):
            self.send_control(payload)
        self.send_control(offer_message(ids[1], "after", 1))
        self.answers(ids)

    # An offer on a second control stream, then one on the first.
    def second_control(self):
        ids = [uuid.uuid4(), uuid.uuid4()]
        self.send_control(offer_message(ids[0], "first-stream", 1))
        second = self.bridge.open(CONTROL_LABEL)
        self.bridge.send("D", second, offer_message(ids[1], "second-stream", 1))
        self.labels[second] = "second-control"
        self.answers(ids)

    # Data streams that no offer names.
    def unknown_data(self, count, close_control):
        self.send_control(offer_message(uuid.uuid4(), "opens-the-control-stream", 1))
        for index in range(count):
            stream = self.bridge.open(DATA_PREFIX + str(uuid.uuid4()))
            self.labels[stream] = "data-%d" % index
            self.bridge.send("D", stream, b"\x01")
        self.bridge.report("opened %d" % count)
        if close_control:
            # The test says when the other engine holds them all.
            for kind, _, _ in self.events():
                if kind == "G":
                    break
            self.bridge.send("C", self.control_out)
        self.answers([])


def main():
    bridge = Bridge(int(sys.argv[1]))
    peer = Peer(bridge)
    scenario, args = sys.argv[2], sys.argv[3:]
    if scenario == "receive":
        peer.receive(int(args[0]))
    elif scenario == "send":
        peer.send(int(args[0]), args[1], args[2])
    elif scenario == "offers":
        peer.offers(int(args[0]))
    elif scenario == "sized-offers":
        peer.sized_offers([int(a) for a in args])
    elif scenario == "bad-messages":
        peer.bad_messages()
    elif scenario == "second-control":
        peer.second_control()
    elif scenario == "unknown-data":
        peer.unknown_data(int(args[0]), args[1] == "close-control")
    else:
        bridge.report("unknown scenario " + scenario)
    # Whatever the scenario still had to say is said; wait for the end.
    while bridge.frame() is not None:
        pass


if __name__ == "__main__":
    try:
        main()
    except (BrokenPipeError, ConnectionResetError):
        pass  # the test has ended the bridge
