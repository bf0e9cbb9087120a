#!/usr/bin/env python3
"""Looks for colours in a screenshot given as a binary PPM (P6) on stdin.

usage: screen_pixels.py count|find --colour RRGGBB [--colour ..] [--tol N] [--box X,Y,W,H]
    count: prints how many pixels of the box are within N (per channel) of one of the colours.
    find:  prints "X Y N", the centre of the matching pixels' bounding box and their number, or
           exits 1 when none matches.
"""
import argparse
import sys


def read_ppm(data):
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b"P6" or int(fields[3]) != 255:
        raise SystemExit("not an 8-bit P6 picture")
    return int(fields[1]), int(fields[2]), data[pos + 1:]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["count", "find"])
    parser.add_argument("--colour", action="append", required=True)
    parser.add_argument("--tol", type=int, default=24)
    parser.add_argument("--box")
    args = parser.parse_args()
    width, height, pixels = read_ppm(sys.stdin.buffer.read())
    x0, y0, w, h = map(int, args.box.split(",")) if args.box else (0, 0, width, height)
    x0, y0 = max(0, x0), max(0, y0)
    x1, y1 = min(width, x0 + w), min(height, y0 + h)
    colours = [tuple(int(c[i:i + 2], 16) for i in (0, 2, 4)) for c in args.colour]
    n = 0
    left, top, right, bottom = width, height, -1, -1
    for y in range(y0, y1):
        row = pixels[(y * width + x0) * 3:(y * width + x1) * 3]
        for i in range(0, len(row), 3):
            r, g, b = row[i], row[i + 1], row[i + 2]
            if any(abs(r - c[0]) <= args.tol and abs(g - c[1]) <= args.tol and abs(b - c[2]) <= args.tol
                   for c in colours):
                n += 1
                x = x0 + i // 3
                left, right = min(left, x), max(right, x)
                top, bottom = min(top, y), max(bottom, y)
    if args.mode == "count":
        print(n)
        return 0
    if n == 0:
        return 1
    print((left + right) // 2, (top + bottom) // 2, n)
    return 0


if __name__ == "__main__":
    sys.exit(main())
