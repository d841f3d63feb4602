#!/usr/bin/env python3
"""Gain ratios of the distance models for XQALSpatialisationTest.cpp: gain at distance d over
the gain at the reference distance, reference 1, maximum 10, for rolloff 1 and 2. Worked out
here in double precision; run once, output pasted into the test."""
import math

REF, MAX = 1.0, 10.0


def inverse(d, r):
    den = (d - REF) * r + REF
    return 1.0 if den <= 0 else REF / den


def linear(d, r):
    return 1.0 - (min(MAX, d) - REF) * r / (MAX - REF)


def exponent(d, r):
    return 1.0 if d <= 0 else (d / REF) ** -r


def clamp(d):
    return min(MAX, max(REF, d))


def scaled(d):
    dc = clamp(d)
    return ((MAX - dc) / (MAX - REF)) ** (dc / MAX)


MODELS = [
    ('AL_INVERSE_DISTANCE', lambda d, r: inverse(d, r)),
    ('AL_INVERSE_DISTANCE_CLAMPED', lambda d, r: inverse(clamp(d), r)),
    ('AL_LINEAR_DISTANCE', lambda d, r: linear(d, r)),
    ('AL_LINEAR_DISTANCE_CLAMPED', lambda d, r: linear(clamp(d), r)),
    ('AL_EXPONENT_DISTANCE', lambda d, r: exponent(d, r)),
    ('AL_EXPONENT_DISTANCE_CLAMPED', lambda d, r: exponent(clamp(d), r)),
    ('AL_INVERSE_DISTANCE_SCALED', lambda d, r: scaled(d) * inverse(clamp(d), r)),
    ('AL_EXPONENT_DISTANCE_SCALED', lambda d, r: scaled(d) * exponent(clamp(d), r)),
    ('AL_NONE', lambda d, r: 1.0),
]
DISTANCES = [0.5, 2.0, 5.0, 10.0, 20.0]

for rolloff in (1.0, 2.0):
    for name, f in MODELS:
        base = f(REF, rolloff)
        # The mixer holds every gain within [0, 1] (the source's minimum and maximum gain).
        ratios = [max(0.0, min(1.0, f(d, rolloff))) / base for d in DISTANCES]
        print(f"{{{name}, {rolloff:.0f}, {{{', '.join(f'{x:.9g}' for x in ratios)}}}}},")
