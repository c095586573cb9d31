#!/usr/bin/python3
"""Writes web/public/favicon.ico: a plain mark (a dark rounded square holding a
light ring) at 16, 32 and 48 pixels, as PNG images inside an ICO container."""
import struct
import sys
import zlib


def png(size):
    dark, light = (0x1F, 0x2A, 0x44, 0xFF), (0xF2, 0xE8, 0xD5, 0xFF)
    rows = []
    c = (size - 1) / 2
    radius = size * 0.18
    for y in range(size):
        row = bytearray([0])
        for x in range(size):
            # Rounded corners: outside the corner circles is transparent.
            dx = max(radius - x, 0, x - (size - 1 - radius))
            dy = max(radius - y, 0, y - (size - 1 - radius))
            if dx * dx + dy * dy > radius * radius:
                row += bytes(4)
                continue
            d = ((x - c) ** 2 + (y - c) ** 2) ** 0.5
            row += bytes(light if size * 0.22 <= d <= size * 0.34 else dark)
        rows.append(bytes(row))
    raw = b"".join(rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico(sizes):
    images = [png(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for s, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(images)


if __name__ == "__main__":
    target = sys.argv[1] if len(sys.argv) > 1 else "web/public/favicon.ico"
    with open(target, "wb") as f:
        f.write(ico([16, 32, 48]))
