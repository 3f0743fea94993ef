#!/usr/bin/env python3
"""Compares the tiles of two cuts of one mosaic: the Linux build's and the
Windows build's (under Wine).

    compare_tiles.py exact <linux-tiles> <windows-tiles>
    compare_tiles.py close <linux-tiles> <windows-tiles>

Both folders must hold the same tile files. "exact" (uncompressed tiles):
identical pixels, except that where the two C runtimes' sine differs in the
last bit a lower level than the highest may differ by 1 in one channel, in
at most one pixel per million. "close" (quantised tiles, whose palettes come
from floating-point arithmetic that differs between the two builds): the
mean difference of a channel is at most 2 over all tiles and at most 6 in
any one tile. Prints a summary line; exits 1 when the tiles differ more.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from png_io import read_rgba  # noqa: E402


def tile_files(root):
    found = set()
    for folder, _, names in os.walk(root):
        for name in names:
            found.add(os.path.relpath(os.path.join(folder, name), root))
    return found


def main():
    mode, linux_root, windows_root = sys.argv[1:4]
    linux = tile_files(linux_root)
    windows = tile_files(windows_root)
    if linux != windows:
        print(f"tile sets differ: only Linux {sorted(linux - windows)[:5]}, "
              f"only Windows {sorted(windows - linux)[:5]}")
        return 1
    if not linux:
        print("no tiles")
        return 1
    levels = sorted({int(p.split(os.sep)[0]) for p in linux})
    top = levels[-1]
    pixels = differing = worst = 0
    differing_top = 0
    sum_diff = 0
    worst_tile_mean = 0.0
    for rel in sorted(linux):
        wa, ha, a = read_rgba(os.path.join(linux_root, rel))
        wb, hb, b = read_rgba(os.path.join(windows_root, rel))
        if (wa, ha) != (wb, hb):
            print(f"{rel}: size {wa}x{ha} against {wb}x{hb}")
            return 1
        pixels += wa * ha
        tile_sum = 0
        if a != b:
            for i in range(0, len(a), 4):
                d = max(abs(a[i] - b[i]), abs(a[i + 1] - b[i + 1]),
                        abs(a[i + 2] - b[i + 2]), abs(a[i + 3] - b[i + 3]))
                if d:
                    differing += 1
                    worst = max(worst, d)
                    if int(rel.split(os.sep)[0]) == top:
                        differing_top += 1
                    tile_sum += sum(abs(a[i + k] - b[i + k]) for k in range(4))
        sum_diff += tile_sum
        worst_tile_mean = max(worst_tile_mean, tile_sum / (wa * ha * 4))
    mean = sum_diff / (pixels * 4)
    print(f"{len(linux)} tiles on levels {levels[0]}-{top}, {pixels} pixels: "
          f"{differing} differ (highest level {differing_top}), largest difference {worst}, "
          f"mean channel difference {mean:.4f}, worst tile {worst_tile_mean:.4f}")
    if mode == "exact":
        ok = differing_top == 0 and worst <= 1 and differing * 1_000_000 <= max(pixels, 1_000_000)
    else:
        ok = mean <= 2.0 and worst_tile_mean <= 6.0
    print("within tolerance" if ok else "OUT OF TOLERANCE")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
