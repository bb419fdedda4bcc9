#!/usr/bin/env python3
"""Draws the software logos of the cards into assets/ as RGBA PNG files.

The pictures are the project's own simple drawings (a record, a waveform, rings with a cue mark,
a pair of notes, a mixer's faders, headphones, a cog); only the Python
standard library is used. Run from anywhere:
    python3 tools/gen_logos.py [output folder [logo names…]]

The name `app` draws the program's own icon instead, 1024 pixels square, into app/vorlo-collector.png
under the output folder (the build makes the macOS .icns from it); it is drawn only when named.
"""
import math
import os
import struct
import sys
import zlib

SIZE = 160
SUPER = 4  # subsamples per pixel side


def png_bytes(width, height, rgba_rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(row) for row in rgba_rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def hexrgb(text):
    return tuple(int(text[i:i + 2], 16) for i in (1, 3, 5))


def rounded_square(x, y, radius=0.22):
    """Inside test for a rounded square covering [-1, 1]^2."""
    qx, qy = abs(x) - (1 - radius), abs(y) - (1 - radius)
    if qx <= 0 or qy <= 0:
        return abs(x) <= 1 and abs(y) <= 1
    return qx * qx + qy * qy <= radius * radius


def in_ellipse(x, y, cx, cy, rx, ry, angle=0.0):
    c, s = math.cos(angle), math.sin(angle)
    dx, dy = x - cx, y - cy
    u, v = dx * c + dy * s, -dx * s + dy * c
    return (u / rx) ** 2 + (v / ry) ** 2 <= 1


def in_box(x, y, x0, y0, x1, y1):
    return x0 <= x <= x1 and y0 <= y <= y1


def djay(x, y):
    """A record on a blue tile: dark disc with grooves, an orange label, a silver tone arm."""
    if not rounded_square(x, y):
        return None
    colour = mix(hexrgb("#1b4fd8"), hexrgb("#16c5e0"), (x + y + 2) / 4)
    r = math.hypot(x, y)
    # tone arm, drawn over the disc
    ax, ay, bx, by = 0.78, -0.78, 0.30, 0.20
    t = max(0.0, min(1.0, ((x - ax) * (bx - ax) + (y - ay) * (by - ay)) / ((bx - ax) ** 2 + (by - ay) ** 2)))
    if math.hypot(x - (ax + t * (bx - ax)), y - (ay + t * (by - ay))) < 0.045 or math.hypot(x - ax, y - ay) < 0.11:
        return (225, 230, 238)
    if r <= 0.72:
        if r <= 0.05:
            return (230, 230, 230)
        if r <= 0.26:
            return hexrgb("#ff8a1f")
        groove = (r * 40) % 2 < 0.35 and r < 0.68
        return (52, 52, 60) if groove else (24, 24, 30)
    return colour


def serato(x, y):
    """A symmetric waveform of rounded bars, green to yellow, on a charcoal tile."""
    if not rounded_square(x, y):
        return None
    bars = [0.25, 0.45, 0.70, 0.40, 0.85, 0.55, 0.30, 0.62, 0.38, 0.20]
    width = 1.5 / len(bars)
    left = -0.75
    for i, h in enumerate(bars):
        cx = left + (i + 0.5) * width
        half = width * 0.30
        if abs(x - cx) <= half and abs(y) <= h - half:
            return mix(hexrgb("#2ee08a"), hexrgb("#f7d231"), i / (len(bars) - 1))
        if math.hypot(x - cx, abs(y) - (h - half)) <= half:
            return mix(hexrgb("#2ee08a"), hexrgb("#f7d231"), i / (len(bars) - 1))
    return mix(hexrgb("#26292e"), hexrgb("#15171a"), (y + 1) / 2)


def rekordbox(x, y):
    """Two white rings with a red cue mark and a play triangle, on a black tile."""
    if not rounded_square(x, y):
        return None
    r = math.hypot(x, y)
    angle = math.atan2(-y, x)
    if 0.60 <= r <= 0.74:
        if 0.35 <= angle <= 1.35:
            return hexrgb("#ff3b3b")
        return (240, 240, 240)
    if 0.44 <= r <= 0.50:
        return (150, 150, 155)
    # play triangle pointing right, centred
    if -0.16 <= x <= 0.24 and abs(y) <= (0.24 - x) * 0.62:
        return (240, 240, 240)
    return (14, 14, 16)


def itunes(x, y):
    """A white pair of beamed notes on a pink-to-violet tile."""
    if not rounded_square(x, y):
        return None
    white = (255, 255, 255)
    if in_ellipse(x, y, -0.36, 0.50, 0.22, 0.16, -0.35) or in_ellipse(x, y, 0.38, 0.36, 0.22, 0.16, -0.35):
        return white
    if in_box(x, y, -0.20, -0.50, -0.12, 0.48) or in_box(x, y, 0.54, -0.64, 0.62, 0.34):
        return white
    # beam from the top of the left stem to the top of the right stem
    if -0.20 <= x <= 0.62:
        top = -0.50 + (x + 0.20) / 0.82 * (-0.14)
        if top - 0.16 <= y <= top:
            return white
    return mix(hexrgb("#ff5f8f"), hexrgb("#8a4dff"), (x - y + 2) / 4)


def traktor(x, y):
    """Three mixer faders, white caps at different heights, on a navy-to-cyan tile."""
    if not rounded_square(x, y):
        return None
    for cx, cap in ((-0.46, 0.22), (0.0, -0.30), (0.46, 0.06)):
        if abs(x - cx) <= 0.15 and abs(y - cap) <= 0.10:
            return (245, 247, 250)
        if abs(x - cx) <= 0.15 and abs(y - cap) <= 0.13:
            return (20, 40, 70)
        if abs(x - cx) <= 0.035 and abs(y) <= 0.66:
            return (8, 18, 38)
    return mix(hexrgb("#0b2a6b"), hexrgb("#1fb6d9"), (x - y + 2) / 4)


def virtualdj(x, y):
    """A pair of white headphones on a crimson-to-orange tile."""
    if not rounded_square(x, y):
        return None
    white = (250, 250, 250)
    r = math.hypot(x, y - 0.08)
    # headband: the upper half of a ring, continued straight down to the cups
    if y <= 0.08 and 0.50 <= r <= 0.62:
        return white
    if 0.08 < y <= 0.30 and 0.50 <= abs(x) <= 0.62:
        return white
    # ear cups, with a darker cushion on the inner side
    for side in (-1, 1):
        cx = side * 0.50
        if in_box(x, y, cx - 0.15, 0.16, cx + 0.15, 0.66) and (
                rounded_square((x - cx) / 0.15, (y - 0.41) / 0.25, 0.6)):
            if side * (x - cx) < -0.06:
                return (60, 16, 24)
            return white
    return mix(hexrgb("#d6203a"), hexrgb("#ff8c2a"), (x + y + 2) / 4)


def engine(x, y):
    """A white cog with a play triangle in its hub, on a green tile."""
    if not rounded_square(x, y):
        return None
    tile = mix(hexrgb("#0c7a4a"), hexrgb("#5fd35a"), (y - x + 2) / 4)
    r = math.hypot(x, y)
    angle = math.atan2(y, x)
    teeth = 8
    # a tooth is a rounded stretch of the rim's angle
    phase = (angle * teeth / (2 * math.pi)) % 1.0
    outer = 0.74 if 0.22 <= phase <= 0.78 else 0.58
    if r <= 0.30:
        if -0.10 <= x <= 0.16 and abs(y) <= (0.16 - x) * 0.58:
            return (255, 255, 255)
        return tile
    if r <= outer:
        return (250, 250, 250)
    return tile


def app(x, y):
    """The program's icon: the window's violet V over a record's grooves, on a dark tile.

    The tile keeps the margin of macOS icons (824 of 1024 pixels, corners of about a fifth of
    its side), so the icon sits among the system's own at the same size."""
    scale = 1024 / 824
    x, y = x * scale, y * scale
    if not rounded_square(x, y, 0.45):
        return None
    tile = mix(hexrgb("#2c2540"), hexrgb("#121214"), (y + 1) / 2)
    r = math.hypot(x, y - 0.04)
    violet = mix(hexrgb("#d9c6ff"), hexrgb("#9a6cff"), (y + 0.62) / 1.24)
    # The V: two thick strokes with round ends meeting at the bottom.
    half = 0.13
    for ax in (-0.50, 0.50):
        ay, bx, by = -0.50, 0.0, 0.50
        t = max(0.0, min(1.0, ((x - ax) * (bx - ax) + (y - ay) * (by - ay)) / ((bx - ax) ** 2 + (by - ay) ** 2)))
        if math.hypot(x - (ax + t * (bx - ax)), y - (ay + t * (by - ay))) <= half:
            return violet
    # The record behind it: a dark disc with grooves and a rim of light.
    if r <= 0.80:
        if r >= 0.77:
            return (70, 62, 96)
        groove = (r * 34) % 2 < 0.45 and 0.30 < r < 0.74
        return (46, 40, 64) if groove else (26, 24, 34)
    return tile


def render(shape, size=SIZE, supersample=SUPER, zoom=1.02):
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(supersample):
                for sx in range(supersample):
                    x = ((px + (sx + 0.5) / supersample) / size) * 2 - 1
                    y = ((py + (sy + 0.5) / supersample) / size) * 2 - 1
                    c = shape(x * zoom, y * zoom)
                    if c is not None:
                        acc[0] += c[0]
                        acc[1] += c[1]
                        acc[2] += c[2]
                        acc[3] += 1
            n = supersample * supersample
            if acc[3] == 0:
                row += [0, 0, 0, 0]
            else:
                row += [round(acc[i] / acc[3]) for i in range(3)] + [round(255 * acc[3] / n)]
        rows.append(row)
    return rows


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "assets")
    os.makedirs(out, exist_ok=True)
    logos = (("djay", djay), ("serato", serato), ("rekordbox", rekordbox), ("itunes", itunes),
             ("traktor", traktor), ("virtualdj", virtualdj), ("engine", engine))
    names = sys.argv[2:] or [name for name, _ in logos]
    if "app" in names:
        os.makedirs(os.path.join(out, "app"), exist_ok=True)
        path = os.path.join(out, "app", "vorlo-collector.png")
        with open(path, "wb") as f:
            f.write(png_bytes(1024, 1024, render(app, 1024, 3, 1.0)))
        print(path)
    for name, shape in logos:
        if name not in names:
            continue
        path = os.path.join(out, name + ".png")
        with open(path, "wb") as f:
            f.write(png_bytes(SIZE, SIZE, render(shape)))
        print(path)


if __name__ == "__main__":
    main()
