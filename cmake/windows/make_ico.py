#!/usr/bin/env python3
"""Writes a Windows icon file (.ico) whose images are the given PNG files.

    make_ico.py OUT.ico A.png B.png ...

Each PNG must be square, at most 256 px, 8-bit RGBA; it goes into the icon
as it is (an ICO entry may hold a PNG since Windows Vista), so the icon
shows exactly the committed pixels. The Windows build runs it on
packaging/icons/velto-slice-<size>.png; windres makes the program's icon
group from the result.
"""
import os
import struct
import sys

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def png_size(data, name):
    # IHDR is the first chunk: width, height, bit depth, colour type.
    if data[:8] != PNG_SIGNATURE or data[12:16] != b"IHDR":
        sys.exit(f"make_ico: {name}: not a PNG file")
    width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
    if width != height or not 1 <= width <= 256:
        sys.exit(f"make_ico: {name}: {width}x{height}, an icon image is square and at most 256 px")
    if depth != 8 or colour != 6:
        sys.exit(f"make_ico: {name}: not 8-bit RGBA")
    return width


def main(out, pngs):
    images = []
    for name in pngs:
        with open(name, "rb") as f:
            data = f.read()
        images.append((png_size(data, name), data))
    images.sort(key=lambda image: image[0])
    sizes = [size for size, _ in images]
    if len(set(sizes)) != len(sizes):
        sys.exit(f"make_ico: two images of one size among {sizes}")

    header = struct.pack("<HHH", 0, 1, len(images))  # reserved, type icon, count
    offset = len(header) + 16 * len(images)
    entries, blobs = [], []
    for size, data in images:
        # Width and height 0 mean 256; no palette; one plane; 32 bits a pixel.
        entries.append(struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32,
                                   len(data), offset))
        blobs.append(data)
        offset += len(data)
    tmp = out + ".part"
    with open(tmp, "wb") as f:
        f.write(header + b"".join(entries) + b"".join(blobs))
    os.replace(tmp, out)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit("usage: make_ico.py OUT.ico A.png [B.png ...]")
    main(sys.argv[1], sys.argv[2:])
