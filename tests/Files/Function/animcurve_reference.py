#!/usr/bin/env python3
"""Reference values for AnimCurveTest.cpp, computed in double precision.

Each channel is sampled as the runner samples it (linear: the points themselves; Catmull-Rom:
centripetal, alpha 0.5, on values normalised to their range, k samples per segment; Bezier: cubic,
2k samples per segment), then evaluated by linear interpolation between neighbouring samples with
the position clamped to [0, 1]. Run it and paste its output into the kCurveTable of the test.
"""
import math

# (name, type, iterations, points as (posx, value, inX, inY, outX, outY))
CURVES = [
    ("linear", 0, 16, [(0.0, 0.0), (0.3, 5.0), (1.0, 2.0)]),
    ("catmull", 1, 8, [(0.0, 0.0), (0.25, 10.0), (0.6, -4.0), (1.0, 3.0)]),
    ("catmull_flat", 1, 4, [(0.2, 7.0), (0.9, 7.0)]),
    ("bezier", 2, 6, [(0.0, 0.0), (0.5, 8.0), (1.0, 1.0)]),
    ("bezier_handles", 2, 5, [(0.0, 0.0, 0, 0, 0.1, 5.0), (0.5, 8.0, -0.1, 2.0, 0.2, -3.0), (1.0, 1.0, -0.2, 0.0, 0, 0)]),
]
POSITIONS = [-0.5, 0.0, 0.05, 0.15, 0.3, 0.42, 0.5, 0.61, 0.77, 0.93, 1.0, 1.5]


def full(p):
    return p if len(p) == 6 else (p[0], p[1], 0.0, 0.0, 0.0, 0.0)


def catmull_rom(points, k):
    values = [p[1] for p in points]
    lo, hi = min(values), max(values)
    span = hi - lo
    if not span > 1.0:
        span = 1.0
    q = [(p[0], (p[1] - lo) / span) for p in points]
    q = [q[0]] + q + [q[-1]]

    def knot(a, b):
        d = (b[0] - a[0]) ** 2 + (b[1] - a[1]) ** 2
        return (d if d != 0 else 0.0001) ** 0.25

    def mix(wa, a, wb, b):
        return (wa * a[0] + wb * b[0], wa * a[1] + wb * b[1])

    out = []
    for i in range(len(points) - 1):
        q0, q1, q2, q3 = q[i:i + 4]
        t0 = 0.0
        t1 = t0 + knot(q0, q1)
        t2 = t1 + knot(q1, q2)
        t3 = t2 + knot(q2, q3)
        prev = q1[0]
        for j in range(k):
            t = t1 + j * (t2 - t1) / k
            a1 = mix((t1 - t) / (t1 - t0), q0, (t - t0) / (t1 - t0), q1)
            a2 = mix((t2 - t) / (t2 - t1), q1, (t - t1) / (t2 - t1), q2)
            a3 = mix((t3 - t) / (t3 - t2), q2, (t - t2) / (t3 - t2), q3)
            b1 = mix((t2 - t) / (t2 - t0), a1, (t - t0) / (t2 - t0), a2)
            b2 = mix((t3 - t) / (t3 - t1), a2, (t - t1) / (t3 - t1), a3)
            c = mix((t2 - t) / (t2 - t1), b1, (t - t1) / (t2 - t1), b2)
            x = min(max(c[0], prev), q2[0])
            prev = x
            out.append((x, c[1] * span + lo))
    out.append(points[-1][:2])
    return out


def bezier(points, k):
    out = []
    for a, b in zip(points, points[1:]):
        p0 = (a[0], a[1])
        p1 = (a[0] + a[4], a[1] + a[5])
        p3 = (b[0], b[1])
        p2 = (b[0] + b[2], b[1] + b[3])
        for j in range(2 * k):
            t = j / (2 * k)
            u = 1 - t
            w = (u ** 3, 3 * u * u * t, 3 * u * t * t, t ** 3)
            out.append(tuple(w[0] * p0[c] + w[1] * p1[c] + w[2] * p2[c] + w[3] * p3[c] for c in (0, 1)))
    out.append(points[-1][:2])
    return out


def evaluate(samples, x):
    x = min(max(x, 0.0), 1.0)
    # The last pair whose start is not beyond x; before the first sample, the first pair.
    i = 0
    while i + 2 < len(samples) and samples[i + 1][0] <= x:
        i += 1
    (ax, ay), (bx, by) = samples[i], samples[i + 1]
    return ay if ax == bx else ay + (x - ax) / (bx - ax) * (by - ay)


for name, kind, k, pts in CURVES:
    pts = [full(p) for p in pts]
    samples = catmull_rom(pts, k) if kind == 1 else bezier(pts, k) if kind == 2 else [p[:2] for p in pts]
    values = ", ".join("%.9g" % evaluate(samples, x) for x in POSITIONS)
    print('    {"%s", {%s}},' % (name, values))
