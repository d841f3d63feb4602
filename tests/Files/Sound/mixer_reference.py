#!/usr/bin/env python3
"""Expected output of the mixer scenes in XQALMixerTest.cpp, worked out here from the rules of
the mixer (18.14 fixed-point cursor, linear interpolation, per-block gain ramps, pan law,
distance and 16-bit conversion) in double precision, apart from the C++ code. Run once; its
output is pasted into the test as tables. The test allows one step of the last bit."""
import math

BLOCK = 1600
DEVICE_RATE = 48000


def sine(n, rate, freq=440.0, amp=12000):
    return [int(round(amp * math.sin(2 * math.pi * freq * i / rate))) for i in range(n)]


def read(data, rate, frames, loop=None):
    """Resampled frames of a mono 16-bit buffer, as floats, and how many count."""
    step = int(rate / DEVICE_RATE * 16384)
    frame, frac, out = 0, 0, []
    for n in range(frames):
        cur = data[frame] / 32768.0
        after = frame + 1
        if loop and frame < loop[1] <= after:
            nxt = data[(after - loop[1]) % (loop[1] - loop[0]) + loop[0]] / 32768.0
        elif after < len(data):
            nxt = data[after] / 32768.0
        else:
            nxt = cur
        t = frac / 16384.0
        out.append(cur * (1 - t) + nxt * t)
        before = frame
        frac += step
        frame += frac >> 14
        frac &= 16383
        if loop and before < loop[1] <= frame:
            frame = (frame - loop[1]) % (loop[1] - loop[0]) + loop[0]
            continue
        if frame >= len(data):
            return out, n
    return out, frames


def s16(x):
    v = x * 32768.0
    v = max(-32768.0, min(32767.0, v))
    return int(v)  # toward zero


def scene_resample():
    data = sine(3000, 44100)
    out, counted = read(data, 44100, 4 * BLOCK)
    return [s16(v) if i < counted else 0 for i, v in enumerate(out)] + [0] * (4 * BLOCK - len(out)), counted


def scene_pan():
    # Mono source at (1, 0, -1) beside a listener at the origin looking down -z; inverse
    # distance clamped, reference 1, rolloff 1.
    d = math.sqrt(2)
    g = 1 / ((d - 1) * 1 + 1)
    x, z = 1 / d, -1 / d
    s = abs(-z) + abs(x)
    p = int(128 * abs(x) / s + 0.5)
    azimuth = math.atan(p / (128 - p))
    alpha = math.pi / 2 * (azimuth + math.pi / 2) / math.pi
    return s16(0.5 * g * math.cos(alpha)), s16(0.5 * g * math.sin(alpha))


def scene_ramp():
    # Direct source at 0.5: block 1 at gain 1, block 2 ramping to 0.25, block 3 at 0.25.
    out = [s16(0.5)] * BLOCK
    step = (0.25 - 1.0) / BLOCK
    out += [s16(0.5 * (1.0 + i * step)) for i in range(BLOCK)]
    out += [s16(0.5 * 0.25)] * BLOCK
    return out


def scene_loop():
    data = [i * 10 for i in range(1000)]
    out, counted = read(data, DEVICE_RATE, 2 * BLOCK, loop=(375, 750))
    return [s16(v) for v in out], counted


def show(name, values, picks):
    print(f"// {name}")
    print("{" + ", ".join(f"{{{i}, {values[i]}}}" for i in picks) + "}")


if __name__ == '__main__':
    resampled, counted = scene_resample()
    print("// resample: frames produced", counted)
    show("resample", resampled, [0, 1, 2, 3, 100, 1000, 1599, 1600, 2500, 3264, 3265, 3266, 3300])
    print("// pan: left, right", scene_pan())
    show("ramp", scene_ramp(), [0, 1599, 1600, 1601, 2000, 2400, 3199, 3200, 4799])
    looped, counted = scene_loop()
    print("// loop: frames produced", counted)
    show("loop", looped, [0, 374, 375, 749, 750, 751, 1124, 1125, 1500, 3199])
