#!/usr/bin/python3
"""Independent encoder of the media packet headers, the mosaic packetizer,
the binary input event payload and the priority input envelope, written from
the format description alone. Prints one fixture per line: "<name> <hex>".
The C++ tests build the same values and compare their bytes with these."""
import struct
import zlib

VERSION = 260604
out = []


def emit(name, data):
    out.append(f"{name} {data.hex()}")


# ---- Video frame header: 65 bytes ------------------------------------------
def video_header(flags, stream, seq, ts, frame, frag_index, frag_count, fec, payload_len, frame_bytes,
                 checksum, x, y, w, h, token, epoch, magic=0x54415647, version=VERSION):
    return struct.pack("<IIHHIQIHHBIIIffffHH", magic, version, flags, stream, seq, ts, frame, frag_index,
                       frag_count, fec, payload_len, frame_bytes, checksum, x, y, w, h, token, epoch)


emit("video.typical", video_header(0x0003, 7, 1000, 123456789, 42, 0, 3, 0, 1119, 3000, 0xDEADBEEF,
                                   0.0, 0.0, 1920.0, 1080.0, 5, 2))
emit("video.maximal", video_header(0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFFFFFFFFFF, 0xFFFFFFFF, 0xFFFF, 0xFFFF,
                                   255, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, -1000000.0, 1000000.0, 0.0,
                                   1000000.0, 0xFFFF, 0xFFFF))
emit("video.unnamedFlag", video_header(0x0200, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0.5, -0.25, 640.0, 480.0, 11, 12))
emit("video.fractionalRect", video_header(0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.1, 0.2, 100.3, 50.7, 0, 0))
assert len(video_header(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)) == 65


# ---- Mosaic media-unit header: 69 bytes -------------------------------------
def mosaic_header(flags, stream, seq, ts, plan_epoch, media_epoch, unit, tile, transport, presentation,
                  unit_frame, tile_version, dependency, frag_index, frag_count, fec, payload_len, unit_bytes,
                  checksum):
    return struct.pack("<IIHHIQIIHHHHIIIHHBIII", 0x54414D55, VERSION, flags, stream, seq, ts, plan_epoch,
                       media_epoch, unit, tile, transport, presentation, unit_frame, tile_version, dependency,
                       frag_index, frag_count, fec, payload_len, unit_bytes, checksum)


emit("mosaic.header", mosaic_header(0x0025, 3, 77, 987654321, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 3, 200, 1115,
                                    3000, 0x01020304))
assert len(mosaic_header(*([0] * 19))) == 69


def packetize(stream, seq_start, ts, plan_epoch, media_epoch, unit, tile, transport, presentation, unit_frame,
              tile_version, dependency, expected_units, keyframe, atomic, payload, max_payload):
    m = max(1, max_payload)
    n = -(-len(payload) // m)
    packets = []
    for i in range(n):
        fragment = payload[i * m:(i + 1) * m]
        flags = 0
        if keyframe:
            flags |= 0x0001
            if i == 0:
                flags |= 0x0004
        if atomic:
            flags |= 0x0020
        if i == n - 1:
            flags |= 0x0002
        fec = min(expected_units or 0, 255)
        header = mosaic_header(flags, stream, seq_start + i, ts, plan_epoch, media_epoch, unit, tile, transport,
                               presentation, unit_frame, tile_version, dependency, i, n, fec, len(fragment),
                               len(payload), zlib.crc32(fragment))
        packets.append(header + fragment)
    return packets


unit = bytes((i * 7 + 3) % 256 for i in range(25))
for i, packet in enumerate(packetize(9, 4000, 555, 2, 3, 4, 5, 6, 7, 8, 9, 10, 300, True, True, unit, 10)):
    emit(f"mosaic.packet{i}", packet)


# ---- Audio packet header: 50 bytes ------------------------------------------
def audio_header(codec, flags, reserved, stream, seq, ts, frame, frag_index, frag_count, payload_len, frame_bytes,
                 rate, channels, samples, checksum):
    return struct.pack("<IIBBBHIQIHHHIIBHI", 0x54415641, VERSION, codec, flags, reserved, stream, seq, ts, frame,
                       frag_index, frag_count, payload_len, frame_bytes, rate, channels, samples, checksum)


emit("audio.typical", audio_header(1, 0x01, 0, 4, 100, 48000 * 10, 12, 0, 1, 512, 512, 48000, 2, 1024,
                                   0xCAFEBABE))
emit("audio.reserved7", audio_header(2, 0xFF, 7, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFFFFFFFFFF, 0xFFFFFFFF, 0xFFFF,
                                     0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 255, 0xFFFF, 0xFFFFFFFF))
assert len(audio_header(*([0] * 15))) == 50


# ---- CRC-32 -----------------------------------------------------------------
emit("crc.digits", struct.pack("<I", zlib.crc32(b"123456789")))
emit("crc.unit", struct.pack("<I", zlib.crc32(unit)))


# ---- Binary input event payload ---------------------------------------------
def u8(v): return struct.pack("<B", v)
def u16(v): return struct.pack("<H", v)
def u32(v): return struct.pack("<I", v)
def i32(v): return struct.pack("<i", v)
def u64(v): return struct.pack("<Q", v)
def f64(v): return struct.pack("<d", v)
def point(x, y): return f64(x) + f64(y)


def opt(value, encode):
    return u8(0) if value is None else u8(1) + encode(value)


def text(s):
    data = s.encode("utf-8")
    return u16(len(data)) + data


def key_body(code, chars, chars_ignoring, modifiers, repeat, ts):
    return u16(code) + opt(chars, text) + opt(chars_ignoring, text) + u64(modifiers) + u8(repeat) + f64(ts)


def stylus(alt, azi, tx, ty, roll, z, hovering):
    return f64(alt) + f64(azi) + f64(tx) + f64(ty) + opt(roll, f64) + opt(z, f64) + u8(hovering)


def mouse_body(button, x, y, clicks, modifiers, pressure, stylus_block, ts):
    block = u8(0) if stylus_block is None else u8(1) + stylus_block
    return u8(button) + point(x, y) + u32(clicks) + u64(modifiers) + f64(pressure) + block + f64(ts)


def payload(stream, type_code, body=b""):
    return u8(1) + u16(stream) + u8(type_code) + body


emit("input.windowFocus", payload(7, 21))
emit("input.flagsChanged", payload(2, 3, u64(0x12)))
emit("input.keyDown", payload(1, 1, key_body(0, "a", "A", 0x2, 0, 12.5)))
emit("input.keyUpUnicode", payload(1, 2, key_body(0xFFFF, "\u00e9\U0001F600", None, 0, 1, 13.0)))
emit("input.hostSystemAction", payload(3, 4, u8(3) + u8(1) + key_body(160, None, None, 0x10, 0, 1.0)))
emit("input.mouseMoved", payload(4, 7, mouse_body(0, 0.25, 0.75, 0, 0, 0.0, None, 100.0)))
emit("input.otherMouseDownStylus", payload(4, 12, mouse_body(2, 0.5, 0.5, 2, 0x4, 0.8,
                                                             stylus(1.0, 2.0, 0.1, -0.2, 0.3, None, 1), 101.0)))
emit("input.scrollWheel", payload(5, 15, f64(1.5) + f64(-3.0) + opt((0.1, 0.2), lambda p: point(*p)) + u8(1) +
                                  u8(0) + u64(0) + u8(1) + f64(200.0)))
emit("input.magnify", payload(5, 16, f64(0.05) + u8(0) + u8(2) + u64(0x8) + f64(201.0)))
emit("input.rotate", payload(5, 17, f64(-12.5) + opt((0.3, 0.4), lambda p: point(*p)) + u8(3) + u64(0) +
                             f64(202.0)))
emit("input.swipe", payload(5, 23, f64(1.0) + f64(0.0) + u8(0) + u8(5) + u64(0) + f64(203.0)))
emit("input.windowResize", payload(6, 18, u32(9) + point(800.0, 600.0) + f64(2.0) + f64(300.0)))
emit("input.relativeResize", payload(6, 19, u32(9) + f64(1.6) + f64(0.5) + point(1440.0, 900.0) + i32(1280) +
                                     i32(800) + f64(301.0)))
emit("input.pixelResize", payload(6, 20, u32(9) + i32(2560) + i32(1600) + f64(302.0)))
samples = b"".join(point(0.1 * i, 0.2 * i) + f64(0.5) + u8(1) + stylus(1.2, 0.7, 0.1, -0.2, 0.3, 0.05, 0) +
                   f64(400.0 + i) for i in range(2))
emit("input.pointerSampleBatch", payload(8, 22, u8(2) + u8(0) + u64(0x2) + u32(1) + u8(1) + f64(401.5) + u16(2) +
                                         samples))


# ---- Priority input envelope ------------------------------------------------
def envelope(kind, delivery, event, stream, sent, body):
    return struct.pack("<BBBQHdI", 1, kind, delivery, event, stream, sent, len(body)) + body


emit("envelope.continuousEmpty", envelope(3, 2, 1, 2, 0.0, b""))
emit("envelope.input", envelope(1, 1, 0x0102030405060708, 7, 12345.678, payload(7, 21)))
emit("envelope.ack", envelope(2, 2, 0xFFFFFFFFFFFFFFFF, 0xFFFF, -1.5, b"\x00\xff"))

print("\n".join(out))
