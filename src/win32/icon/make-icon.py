#!/usr/bin/env python3
"""Draws the program's icon, a chip with a download arrow, and packs it into
vmc-updater.ico: 16, 32, 48 and 64 pixels, each at 4, 24 and 32 bits per pixel.

    python3 make-icon.py [OUT.ico]

The .ico is committed; run this only to change the picture.
"""
import struct
import sys

# The 16 colours of the 4-bit images (the standard Windows palette), RGB.
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]

BODY = (40, 40, 48)
EDGE = (128, 128, 128)
PIN = (192, 192, 192)
ARROW = (0, 160, 0)
ARROW_EDGE = (0, 90, 0)
DOT = (255, 255, 255)


def shape_at(u, v):
    """Colour of the picture at (u, v) in a 0..1 square, or None (transparent)."""
    # The arrow, pointing down into the chip: a shaft and a head.
    if 0.42 <= u <= 0.58 and 0.04 <= v <= 0.42:
        return ARROW_EDGE if u < 0.45 or u > 0.55 or v < 0.07 else ARROW
    if 0.36 <= v <= 0.62 and abs(u - 0.5) <= (0.62 - v) * 0.95:
        return ARROW_EDGE if abs(u - 0.5) > (0.62 - v) * 0.95 - 0.04 else ARROW
    # Pins on the left and right sides of the chip.
    for k in range(4):
        top = 0.40 + k * 0.14
        if top <= v <= top + 0.07 and (0.08 <= u < 0.20 or 0.80 < u <= 0.92):
            return PIN
    # The chip body with its edge and the pin-1 dot.
    if 0.20 <= u <= 0.80 and 0.34 <= v <= 0.96:
        if (u - 0.30) ** 2 + (v - 0.86) ** 2 <= 0.05 ** 2:
            return DOT
        if u < 0.23 or u > 0.77 or v < 0.37 or v > 0.93:
            return EDGE
        return BODY
    return None


def render(size):
    """RGBA rows, top first, from 4x4 samples a pixel."""
    rows = []
    n = 4
    for y in range(size):
        row = []
        for x in range(size):
            r = g = b = a = 0
            for sy in range(n):
                for sx in range(n):
                    c = shape_at((x + (sx + 0.5) / n) / size, (y + (sy + 0.5) / n) / size)
                    if c is not None:
                        r, g, b, a = r + c[0], g + c[1], b + c[2], a + 1
            if a:
                row.append((r // a, g // a, b // a, 255 * a // (n * n)))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def nearest(rgb):
    return min(range(16), key=lambda i: sum((p - q) ** 2 for p, q in zip(PALETTE[i], rgb)))


def and_mask(rows, size):
    """1 bit a pixel, 1 = transparent, rows padded to 32 bits, bottom row first."""
    stride = (size + 31) // 32 * 4
    out = bytearray()
    for row in reversed(rows):
        line = bytearray(stride)
        for x, px in enumerate(row):
            if px[3] < 128:
                line[x // 8] |= 0x80 >> (x % 8)
        out += line
    return out


def dib(rows, size, bpp):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bpp, 0, 0, 0, 0,
                         16 if bpp == 4 else 0, 0)
    pixels = bytearray()
    for row in reversed(rows):
        line = bytearray()
        if bpp == 32:
            for r, g, b, a in row:
                line += bytes((b, g, r, a))
        elif bpp == 24:
            for r, g, b, a in row:
                line += bytes((b, g, r) if a >= 128 else (0, 0, 0))
        else:
            idx = [nearest(px[:3]) if px[3] >= 128 else 0 for px in row]
            for i in range(0, size, 2):
                line.append(idx[i] << 4 | (idx[i + 1] if i + 1 < size else 0))
        line += bytes(-len(line) % 4)
        pixels += line
    palette = b"".join(bytes((b, g, r, 0)) for r, g, b in PALETTE) if bpp == 4 else b""
    return header + palette + pixels + and_mask(rows, size)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "vmc-updater.ico"
    images = []
    for size in (16, 32, 48, 64):
        rows = render(size)
        for bpp in (4, 24, 32):
            images.append((size, bpp, dib(rows, size, bpp)))
    data = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, bpp, blob in images:
        data += struct.pack("<BBBBHHII", size % 256, size % 256, 16 if bpp == 4 else 0, 0, 1, bpp,
                            len(blob), offset)
        offset += len(blob)
    data += b"".join(blob for _, _, blob in images)
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
