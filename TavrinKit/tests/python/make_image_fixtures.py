#!/usr/bin/python3
"""Writes image fixtures into a directory, with manifest.json naming each
file's pixel size and image count as PIL reads them back (null for files
PIL refuses). Run with Debian's /usr/bin/python3, which has PIL."""
import io
import json
import struct
import sys
import zlib
from pathlib import Path

from PIL import Image

out = Path(sys.argv[1])
out.mkdir(parents=True, exist_ok=True)
manifest = {}


def frames(colours, size, mode="RGB"):
    return [Image.new(mode, size, c) for c in colours]


def save(name, image, **options):
    buffer = io.BytesIO()
    image.save(buffer, **options)
    write(name, buffer.getvalue())


def write(name, data):
    (out / name).write_bytes(data)
    try:
        with Image.open(out / name) as image:
            image.load()
            manifest[name] = {"width": image.size[0], "height": image.size[1],
                              "frames": getattr(image, "n_frames", 1), "bytes": len(data)}
    except Exception:
        manifest[name] = None


save("one.png", Image.new("RGB", (40, 30), (200, 10, 10)), format="PNG")
first, second = frames([(255, 0, 0), (0, 0, 255)], (16, 12))
save("two-frames.apng", first, format="PNG", save_all=True, append_images=[second], duration=100)
save("one.gif", Image.new("P", (21, 13), 1), format="GIF")
g1, g2 = frames([(255, 0, 0), (0, 255, 0)], (21, 13))
save("two-frames.gif", g1, format="GIF", save_all=True, append_images=[g2], duration=100)
save("one.tiff", Image.new("RGB", (25, 19), (1, 2, 3)), format="TIFF")
t1, t2 = frames([(9, 9, 9), (200, 200, 200)], (25, 19))
save("two-pages.tiff", t1, format="TIFF", save_all=True, append_images=[t2])
save("big-endian.tiff", Image.new("L", (7, 5), 3), format="TIFF")  # rewritten below
save("lossy.webp", Image.new("RGB", (50, 22), (10, 200, 30)), format="WEBP", quality=80)
save("lossless.webp", Image.new("RGBA", (51, 23), (10, 200, 30, 128)), format="WEBP", lossless=True)
w1, w2 = frames([(255, 0, 0), (0, 0, 255)], (18, 14))
save("two-frames.webp", w1, format="WEBP", save_all=True, append_images=[w2], duration=100)
save("one.jpeg", Image.new("RGB", (33, 17), (50, 60, 70)), format="JPEG", quality=90)
save("progressive.jpeg", Image.new("RGB", (35, 18), (50, 60, 70)), format="JPEG", progressive=True)
# 4,096 × 4,096 and 4,097 × 1 one-bit images compress far below 64 KiB.
save("4096x4096.png", Image.new("1", (4096, 4096), 0), format="PNG", optimize=True)
save("4097x1.png", Image.new("1", (4097, 1), 0), format="PNG")

# A big-endian TIFF written by hand: one 7 × 5 grey strip.
entries = [(256, 3, 1, 7), (257, 3, 1, 5), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 1),
           (273, 4, 1, 8 + 2 + 12 * 9 + 4), (277, 3, 1, 1), (278, 3, 1, 5), (279, 4, 1, 35)]
ifd = struct.pack(">H", len(entries))
for tag, kind, count, value in entries:
    ifd += struct.pack(">HHI", tag, kind, count) + (struct.pack(">HH", value, 0) if kind == 3 else struct.pack(">I", value))
ifd += struct.pack(">I", 0)
write("big-endian.tiff", b"MM\x00\x2a" + struct.pack(">I", 8) + ifd + bytes(35))

# Broken and lying files.
png = (out / "one.png").read_bytes()
write("truncated.png", png[:20])
jpeg = (out / "one.jpeg").read_bytes()
sof = jpeg.index(b"\xff\xc0")
write("truncated.jpeg", jpeg[:sof + 3])
ihdr = png.index(b"IHDR")
def with_size(width, height):
    body = b"IHDR" + struct.pack(">II", width, height) + png[ihdr + 12:ihdr + 17]
    return png[:ihdr] + body + struct.pack(">I", zlib.crc32(body)) + png[ihdr + 21:]
write("zero-width.png", with_size(0, 30))
write("huge.png", with_size(100000, 100000))
gif = (out / "one.gif").read_bytes()
write("truncated.gif", gif[:11])
webp = (out / "lossy.webp").read_bytes()
write("truncated.webp", webp[:24])
tiff = (out / "one.tiff").read_bytes()
loop = bytearray(tiff)
# Point the first directory's next-directory link back at itself.
offset = struct.unpack("<I", tiff[4:8])[0]
count = struct.unpack("<H", tiff[offset:offset + 2])[0]
loop[offset + 2 + 12 * count: offset + 6 + 12 * count] = struct.pack("<I", offset)
write("looping.tiff", bytes(loop))
write("text.txt", b"just some text that is not an image at all")

(out / "manifest.json").write_text(json.dumps(manifest, indent=1, sort_keys=True))
