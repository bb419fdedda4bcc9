#!/usr/bin/env python3
"""Turns an Xvfb frame-buffer dump (XWD, as written by `Xvfb -fbdir`) into a PNG, cropped to
what differs from the plain root colour (the program's window on an otherwise empty screen).

    python3 tools/screenshot_xwd2png.py Xvfb_screen0 out.png [root colour as #rrggbb]
"""
import struct
import sys
import zlib


def read_xwd(data):
    fields = struct.unpack(">25I", data[:100])
    (header_size, _version, _fmt, _depth, width, height, _xoff, byte_order, _unit, _bit_order,
     _pad, bits_per_pixel, bytes_per_line, _vclass, red_mask, green_mask, blue_mask, _bits_rgb,
     _cmap_entries, ncolors) = fields[:20]
    if bits_per_pixel != 32:
        raise SystemExit(f"unsupported XWD: {bits_per_pixel} bits per pixel (start Xvfb with depth 24)")
    offset = header_size + ncolors * 12
    order = "<" if byte_order == 0 else ">"

    def shift(mask):
        s = 0
        while mask and not (mask >> s) & 1:
            s += 1
        return s

    rs, gs, bs = shift(red_mask), shift(green_mask), shift(blue_mask)
    rows = []
    for y in range(height):
        line = data[offset + y * bytes_per_line: offset + y * bytes_per_line + width * 4]
        values = struct.unpack(f"{order}{width}I", line)
        rows.append([((v & red_mask) >> rs, (v & green_mask) >> gs, (v & blue_mask) >> bs) for v in values])
    return width, height, rows


def write_png(path, rows):
    height, width = len(rows), len(rows[0])
    raw = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in rows)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 6)))
        f.write(chunk(b"IEND", b""))


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    root = sys.argv[3] if len(sys.argv) > 3 else "#ffffff"
    background = tuple(int(root[i:i + 2], 16) for i in (1, 3, 5))
    with open(sys.argv[1], "rb") as f:
        width, height, rows = read_xwd(f.read())
    ys = [y for y in range(height) if any(px != background for px in rows[y])]
    if not ys:
        raise SystemExit("the screen is empty: no window was shown")
    xs = [x for x in range(width) if any(rows[y][x] != background for y in ys)]
    cropped = [row[xs[0]: xs[-1] + 1] for row in rows[ys[0]: ys[-1] + 1]]
    write_png(sys.argv[2], cropped)
    print(f"{sys.argv[2]}: {len(cropped[0])} x {len(cropped)} at ({xs[0]}, {ys[0]})")


if __name__ == "__main__":
    main()
