#!/usr/bin/env python3
"""Writes the demo's dancing skeleton: its skeleton JSON, its atlas text and its 64 x 32 page
image (PNG), as demo/DemoSkeleton.inc, which the demo's builder includes.

The dancer is a blue body with a yellow head and two orange arms; its one animation "dance"
swings the arms, bobs the body and nods the head over one second.

Usage: scripts/make_demo_skeleton.py [output]    (default: demo/DemoSkeleton.inc)
"""
import json
import os
import struct
import sys
import zlib

WIDTH, HEIGHT = 64, 32
# Regions on the page: name -> (x, y, w, h, colour RGBA).
REGIONS = {
    'body': (0, 0, 16, 24, (40, 90, 230, 255)),
    'arm': (16, 0, 24, 6, (255, 140, 20, 255)),
    'head': (16, 8, 12, 12, (250, 220, 40, 255)),
}


def page_pixels():
    rows = [[(0, 0, 0, 0)] * WIDTH for _ in range(HEIGHT)]
    for x0, y0, w, h, colour in REGIONS.values():
        for y in range(y0, y0 + h):
            for x in range(x0, x0 + w):
                rows[y][x] = colour
    return rows


def png(rows):
    raw = b''.join(b'\0' + bytes(c for p in row for c in p) for row in rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack('>IIBBBBB', WIDTH, HEIGHT, 8, 6, 0, 0, 0)
    return b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b'')


def atlas():
    lines = ['dancer.png', f'size: {WIDTH}, {HEIGHT}', 'format: RGBA8888', 'filter: Linear, Linear']
    for name, (x, y, w, h, _) in REGIONS.items():
        lines += [name, f'bounds: {x}, {y}, {w}, {h}']
    return '\n'.join(lines) + '\n'


def skeleton():
    # Bones in the editor's y-up space: the body stands on the root, arms at the shoulders.
    bones = [
        {'name': 'root'},
        {'name': 'body', 'parent': 'root', 'y': 12},
        {'name': 'head', 'parent': 'body', 'y': 18},
        {'name': 'armL', 'parent': 'body', 'x': -6, 'y': 8, 'rotation': 180},
        {'name': 'armR', 'parent': 'body', 'x': 6, 'y': 8},
    ]
    slots = [
        {'name': 'armL', 'bone': 'armL', 'attachment': 'arm'},
        {'name': 'armR', 'bone': 'armR', 'attachment': 'arm'},
        {'name': 'body', 'bone': 'body', 'attachment': 'body'},
        {'name': 'head', 'bone': 'head', 'attachment': 'head'},
    ]
    arm = {'x': 12, 'width': 24, 'height': 6}
    skins = [{'name': 'default', 'attachments': {
        'armL': {'arm': arm}, 'armR': {'arm': arm},
        'body': {'body': {'width': 16, 'height': 24}},
        'head': {'head': {'width': 12, 'height': 12}}}}]

    def swing(a, b):
        return [{'time': 0, 'value': a}, {'time': 0.5, 'value': b}, {'time': 1, 'value': a}]

    animations = {'dance': {'bones': {
        'armL': {'rotate': swing(-40, 40)},
        'armR': {'rotate': swing(40, -40)},
        'head': {'rotate': swing(-15, 15)},
        'body': {'translate': [{'time': 0, 'x': 0, 'y': 0}, {'time': 0.25, 'x': 0, 'y': 6},
                               {'time': 0.5, 'x': 0, 'y': 0}, {'time': 0.75, 'x': 0, 'y': 6},
                               {'time': 1, 'x': 0, 'y': 0}]},
    }}}
    return json.dumps({'skeleton': {'spine': '4.1.24'}, 'bones': bones, 'slots': slots, 'skins': skins,
                       'animations': animations}, separators=(',', ':'))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..', 'demo',
                                                             'DemoSkeleton.inc')
    image = png(page_pixels())
    text = [
        '// Written by scripts/make_demo_skeleton.py: the demo\'s dancing skeleton. Do not edit.',
        f'constexpr int32_t kDancerPageWidth = {WIDTH}, kDancerPageHeight = {HEIGHT};',
        'const char kDancerJson[] = R"(' + skeleton() + ')";',
        'const char kDancerAtlas[] = R"(' + atlas() + ')";',
        'const uint8_t kDancerPng[] = {',
    ]
    for i in range(0, len(image), 20):
        text.append('    ' + ', '.join(str(b) for b in image[i:i + 20]) + ',')
    text.append('};')
    with open(out, 'w', encoding='utf-8') as f:
        f.write('\n'.join(text) + '\n')


if __name__ == '__main__':
    main()
