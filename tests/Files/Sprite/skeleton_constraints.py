#!/usr/bin/env python3
"""Expected values for SkeletonConstraintTest, worked out in double precision from what each rule
means rather than from the kit's formulas.

Transform modes: a child under a turned, unevenly scaled parent, in a skeleton scaled by
(1.5, -1) (y grows downwards). What the child keeps of its parent, by mode:
  normal                  parent @ local
  onlyTranslation         skeleton scale @ local
  noRotationOrReflection  the parent's x axis length and covered area, unturned, @ local
  noScale(OrReflection)   the bone's own direction carried through the parent, at unit length
                          (noScale keeps the parent's mirroring), then its shear and scale
Transform constraints (world mode): the bone's axes and origin drawn toward the target's by the
mixes; (local mode): its local values toward the target's.
Prints C++ table rows: a, b, c, d, worldX, worldY."""
import math

D = math.radians


def mul(m, n):
    return [[sum(m[i][k] * n[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def T(x, y):
    return [[1, 0, x], [0, 1, y], [0, 0, 1]]


def R(deg):
    r = D(deg)
    return [[math.cos(r), -math.sin(r), 0], [math.sin(r), math.cos(r), 0], [0, 0, 1]]


def S(sx, sy):
    return [[sx, 0, 0], [0, sy, 0], [0, 0, 1]]


def shear(shx, shy):
    # Columns: the x axis turned by shx, the y axis turned by 90 + shy.
    return [[math.cos(D(shx)), math.cos(D(90 + shy)), 0], [math.sin(D(shx)), math.sin(D(90 + shy)), 0], [0, 0, 1]]


def local(x, y, rot, sx, sy, shx=0, shy=0):
    return mul(mul(T(x, y), mul(R(rot), shear(shx, shy))), S(sx, sy))


def row(name, m):
    print(f'{{"{name}", {m[0][0]:.6f}f, {m[0][1]:.6f}f, {m[1][0]:.6f}f, {m[1][1]:.6f}f, {m[0][2]:.5f}f, {m[1][2]:.5f}f}},')


SK = S(1.5, -1)
PLACE = mul(T(100, 200), SK)
parent = mul(PLACE, local(10, 20, 30, 2, 0.5, 0, 0))


def linear(m):
    return [[m[0][0], m[0][1]], [m[1][0], m[1][1]]]


def child(mode, x, y, rot, sx, sy, shx, shy):
    origin = mul(parent, T(x, y))
    q = mul(S(1 / 1.5, -1), parent)  # the parent without the skeleton's scale
    if mode == "normal":
        m = mul(parent, local(x, y, rot, sx, sy, shx, shy))
        return m
    if mode == "onlyTranslation":
        lin = mul(SK, mul(mul(R(rot), shear(shx, shy)), S(sx, sy)))
    elif mode == "noRotationOrReflection":
        ax = math.hypot(q[0][0], q[1][0])
        theta = math.degrees(math.atan2(q[1][0], q[0][0]))
        det = abs(q[0][0] * q[1][1] - q[0][1] * q[1][0])
        kept = mul(mul(R(theta), S(ax, det / ax)), R(-theta))
        lin = mul(SK, mul(kept, mul(mul(R(rot), shear(shx, shy)), S(sx, sy))))
    else:
        dx = q[0][0] * math.cos(D(rot)) + q[0][1] * math.sin(D(rot))
        dy = q[1][0] * math.cos(D(rot)) + q[1][1] * math.sin(D(rot))
        n = math.hypot(dx, dy)
        ux, uy = dx / n, dy / n
        mirrored = mode == "noScale" and q[0][0] * q[1][1] - q[0][1] * q[1][0] < 0
        vx, vy = (uy, -ux) if mirrored else (-uy, ux)
        axes = [[ux, vx, 0], [uy, vy, 0], [0, 0, 1]]
        lin = mul(SK, mul(mul(axes, shear(shx, shy)), S(sx, sy)))
    return [[lin[0][0], lin[0][1], origin[0][2]], [lin[1][0], lin[1][1], origin[1][2]], [0, 0, 1]]


print("// transform modes")
for mode in ["normal", "onlyTranslation", "noRotationOrReflection", "noScale", "noScaleOrReflection"]:
    row(mode, child(mode, 5, -3, 20, 1.5, 0.75, 10, -5))
# A mirrored parent: noScale keeps the mirror, noScaleOrReflection drops it.
parent = mul(PLACE, local(10, 20, 30, -2, 0.5, 0, 0))
for mode in ["noScale", "noScaleOrReflection", "noRotationOrReflection"]:
    row(mode + " mirrored", child(mode, 5, -3, 20, 1.5, 0.75, 0, 0))

# Transform constraints in an unscaled skeleton: target bone t (sheared 20 in y) and constrained
# bone b under an unmoved root.
print("// transform constraints")
TGT = local(30, 10, 60, 2, 3, 0, 20)
BONE = local(-10, 5, 10, 1, 1, 0, 0)


def axes_angle(m, col):
    return math.atan2(m[1][col], m[0][col])


def wrap(r):
    return math.remainder(r, 2 * math.pi)


def world_mode(mixRotate, mixX, mixY, mixScaleX, mixScaleY, mixShearY, off_rot=0, off_x=0, off_y=0, relative=False):
    b = [r[:] for r in BONE]
    t = TGT
    # Rotation: turn both axes by the mixed angle between the x axes.
    r = axes_angle(t, 0) + D(off_rot) if relative else wrap(axes_angle(t, 0) - axes_angle(b, 0) + D(off_rot))
    turned = mul(R(math.degrees(r * mixRotate)), b)
    b = [[turned[0][0], turned[0][1], b[0][2]], [turned[1][0], turned[1][1], b[1][2]], [0, 0, 1]]
    ox = t[0][0] * off_x + t[0][1] * off_y + t[0][2]
    oy = t[1][0] * off_x + t[1][1] * off_y + t[1][2]
    if relative:
        b[0][2] += ox * mixX
        b[1][2] += oy * mixY
    else:
        b[0][2] += (ox - b[0][2]) * mixX
        b[1][2] += (oy - b[1][2]) * mixY
    sx, tsx = math.hypot(b[0][0], b[1][0]), math.hypot(t[0][0], t[1][0])
    f = (tsx - 1) * mixScaleX + 1 if relative else (sx + (tsx - sx) * mixScaleX) / sx
    b[0][0] *= f
    b[1][0] *= f
    sy, tsy = math.hypot(b[0][1], b[1][1]), math.hypot(t[0][1], t[1][1])
    f = (tsy - 1) * mixScaleY + 1 if relative else (sy + (tsy - sy) * mixScaleY) / sy
    b[0][1] *= f
    b[1][1] *= f
    if mixShearY > 0:
        by, bx = axes_angle(b, 1), axes_angle(b, 0)
        tshear = wrap(axes_angle(t, 1) - axes_angle(t, 0))
        r = by + (tshear - math.pi / 2) * mixShearY if relative else by + wrap(tshear - (by - bx)) * mixShearY
        s = math.hypot(b[0][1], b[1][1])
        b[0][1], b[1][1] = math.cos(r) * s, math.sin(r) * s
    return b


row("world absolute", world_mode(0.5, 0.25, 1, 0.5, 1, 0, off_rot=15, off_x=4))
row("world absolute shear", world_mode(0, 0, 0, 0, 0, 0.5))
row("world relative", world_mode(0.5, 0.5, 0.5, 0.5, 0.5, 0, off_rot=15, off_x=4, relative=True))


def local_mode(mixRotate, mixX, mixY, mixScaleX, mixScaleY, relative):
    # Local values: target (30, 10, 60, 2, 3), bone (-10, 5, 10, 1, 1).
    tx, ty, tr, tsx, tsy = 30, 10, 60, 2, 3
    x, y, r, sx, sy = -10, 5, 10, 1, 1
    if relative:
        r += tr * mixRotate
        x += tx * mixX
        y += ty * mixY
        sx *= (tsx - 1) * mixScaleX + 1
        sy *= (tsy - 1) * mixScaleY + 1
    else:
        r += (tr - r) * mixRotate
        x += (tx - x) * mixX
        y += (ty - y) * mixY
        sx += (tsx - sx) * mixScaleX
        sy += (tsy - sy) * mixScaleY
    return local(x, y, r, sx, sy)


row("local absolute", local_mode(0.5, 0.5, 1, 0.25, 0.5, False))
row("local relative", local_mode(0.5, 0.5, 1, 0.25, 0.5, True))

# Two-bone IK out of reach under an unevenly scaled upper bone (scaled 1.3 x 0.6, its child 30, 10
# along it, 20 long), its base at the origin unturned: the tip lands where the chain comes nearest
# the target. Found by brute force over the upper bone's turn and the lower bone's angle, then
# narrowed around the best sample.
print("// ik nearest tip")


def tip(turn, angle):
    px = 1.3 * (30 + 20 * math.cos(angle))
    py = 0.6 * (10 + 20 * math.sin(angle))
    c, s = math.cos(turn), math.sin(turn)
    return c * px - s * py, s * px + c * py


def nearest(gx, gy):
    def miss(t, a):
        x, y = tip(t, a)
        return math.hypot(x - gx, y - gy)

    n = 360
    best = min(((miss(2 * math.pi * i / n, 2 * math.pi * j / n), 2 * math.pi * i / n, 2 * math.pi * j / n)
                for i in range(n) for j in range(n)))
    _, t, a = best
    step = 2 * math.pi / n
    for _ in range(40):
        best = min((miss(t + di * step / 4, a + dj * step / 4), t + di * step / 4, a + dj * step / 4)
                   for di in range(-4, 5) for dj in range(-4, 5))
        _, t, a = best
        step /= 2
    return tip(t, a)


for gx, gy in [(200, 50), (-40, 120), (3, 4)]:
    x, y = nearest(gx, gy)
    print(f"{{{gx}, {gy}, {x:.4f}f, {y:.4f}f}},")
