#!/usr/bin/env python3
"""Turns a pixel map (one character per pixel, top row first) into a 4-bit BMP file.

usage: make_bitmap.py PALETTE MAP OUTPUT

The palette file gives each character its entry of the standard 16-colour
palette; the BMP carries all 16 entries in order. Rows are stored bottom row
first, two pixels to a byte with the left pixel in the high four bits, each row
padded to four bytes.
"""
import struct
import sys


def read_palette(path):
    legend, colours = {}, [None] * 16
    for line in open(path, encoding="utf-8"):
        if not line.strip() or line.startswith("#"):
            continue
        char, index, red, green, blue = line.split()[:5]
        legend[char] = int(index)
        colours[int(index)] = (int(red), int(green), int(blue))
    if None in colours:
        sys.exit(f"{path}: the palette needs all 16 entries")
    return legend, colours


def read_map(path, legend):
    rows = [line.rstrip("\n") for line in open(path, encoding="utf-8") if line.strip()]
    width = len(rows[0])
    for number, row in enumerate(rows, 1):
        if len(row) != width:
            sys.exit(f"{path}:{number}: row is {len(row)} pixels wide, expected {width}")
        for char in row:
            if char not in legend:
                sys.exit(f"{path}:{number}: '{char}' is not in the palette")
    return [[legend[c] for c in row] for row in rows]


def bitmap_bytes(pixels, colours):
    height, width = len(pixels), len(pixels[0])
    stride = ((width * 4 + 31) // 32) * 4
    image = bytearray()
    for row in reversed(pixels):
        packed = bytearray(stride)
        for x, index in enumerate(row):
            packed[x // 2] |= index << (4 if x % 2 == 0 else 0)
        image += packed
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 4, 0, len(image), 0, 0, 0, 0)
    table = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in colours)
    offset = 14 + len(info) + len(table)
    header = struct.pack("<2sIHHI", b"BM", offset + len(image), 0, 0, offset)
    return header + info + table + bytes(image)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    legend, colours = read_palette(sys.argv[1])
    with open(sys.argv[3], "wb") as out:
        out.write(bitmap_bytes(read_map(sys.argv[2], legend), colours))


if __name__ == "__main__":
    main()
