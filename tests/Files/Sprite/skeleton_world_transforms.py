#!/usr/bin/env python3
"""Expected world transforms for SkeletonKitTest's bone fixture, worked out as 3x3 matrix products
(a different route from the kit's closed formulas): world = parent_world @ T(x, y) @ R(rot) @ S(sx, sy),
the root under the skeleton's own placement and scale (y negated when y grows downwards). A bone that
keeps only its parent's translation takes the parent's world origin and its own R @ S under the
skeleton scale. Prints a, b, c, d, worldX, worldY per bone."""
import math


def mul(m, n):
    return [[sum(m[i][k] * n[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def T(x, y):
    return [[1, 0, x], [0, 1, y], [0, 0, 1]]


def R(deg):
    r = math.radians(deg)
    return [[math.cos(r), -math.sin(r), 0], [math.sin(r), math.cos(r), 0], [0, 0, 1]]


def S(sx, sy):
    return [[sx, 0, 0], [0, sy, 0], [0, 0, 1]]


# name, parent, x, y, rotation, scaleX, scaleY, only translation
BONES = [
    ("root", None, 10, 20, 30, 1, 1, False),
    ("arm", "root", 50, 0, 45, 2, 1, False),
    ("hand", "arm", 20, 5, -90, 1, 0.5, False),
    ("badge", "arm", 8, -4, 10, 1, 3, True),
]
SKELETON = dict(x=100, y=200, scaleX=1.5, scaleY=1, yDown=True)

world = {}
place = mul(T(SKELETON["x"], SKELETON["y"]),
            S(SKELETON["scaleX"], -SKELETON["scaleY"] if SKELETON["yDown"] else SKELETON["scaleY"]))
for name, parent, x, y, rot, sx, sy, only_translation in BONES:
    local = mul(mul(T(x, y), R(rot)), S(sx, sy))
    if parent is None:
        m = mul(place, local)
    elif only_translation:
        p = world[parent]
        origin = mul(p, T(x, y))
        lin = mul(S(SKELETON["scaleX"], -SKELETON["scaleY"] if SKELETON["yDown"] else SKELETON["scaleY"]),
                  mul(R(rot), S(sx, sy)))
        m = [[lin[0][0], lin[0][1], origin[0][2]], [lin[1][0], lin[1][1], origin[1][2]], [0, 0, 1]]
    else:
        m = mul(world[parent], local)
    world[name] = m
    print(f'{{"{name}", {m[0][0]:.5f}f, {m[0][1]:.5f}f, {m[1][0]:.5f}f, {m[1][1]:.5f}f, {m[0][2]:.4f}f, {m[1][2]:.4f}f}},')
