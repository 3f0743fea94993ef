#!/usr/bin/env python3
"""Writes a small mosaic of PNG images, "<row>-<col>.png", for comparing the
Windows build's cut with the Linux build's: smooth gradients, sharp lines,
fine noise and a transparent corner, so that resampling and the edges of
the images all show.

    make_mosaic.py <folder> [rows cols last-width last-height]

Images are 1000 pixels wide and high, as the cut requires of every image
but those of the last row (any height) and the last column (any width).
"""
import math
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from png_io import write_rgba  # noqa: E402


def main():
    folder = sys.argv[1]
    rows, cols, last_width, last_height = (int(v) for v in (sys.argv[2:6] or (2, 2, 700, 500)))
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(17)
    for r in range(rows):
        for c in range(cols):
            width = last_width if c == cols - 1 else 1000
            height = last_height if r == rows - 1 else 1000
            lines = []
            for y in range(height):
                gy = r * 1000 + y
                line = bytearray(width * 4)
                for x in range(width):
                    gx = c * 1000 + x
                    red = int(127 + 120 * math.sin(gx / 37.0))
                    green = int(127 + 120 * math.cos(gy / 23.0))
                    blue = (gx * 3 + gy * 5) & 0xFF
                    if gx % 97 < 2 or gy % 89 < 2:
                        red = green = blue = 20
                    noise = rng.randrange(-12, 13)
                    alpha = 0 if (r == 0 and c == 0 and x < 60 and y < 40) else 255
                    line[4 * x:4 * x + 4] = bytes((
                        max(0, min(255, red + noise)), max(0, min(255, green - noise)),
                        blue, alpha))
                lines.append(line)
            write_rgba(os.path.join(folder, f"{r + 1}-{c + 1}.png"), width, height, lines)


if __name__ == "__main__":
    main()
