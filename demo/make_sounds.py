#!/usr/bin/env python3
"""Makes the demo game's sounds: a coin chime as a 16-bit mono WAVE file, and a looping music
theme as an Ogg Vorbis file that the game streams. The samples are made with the standard
library; the ffmpeg tool encodes the theme.

    make_sounds.py <output folder>

Exit code 0 when both files were made; 2 when the ffmpeg tool is missing.
"""
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import wave

RATE = 22050


def note(frequency, seconds, volume):
    """A plucked note: a few harmonics under an attack-decay envelope."""
    count = int(seconds * RATE)
    out = []
    for i in range(count):
        t = i / RATE
        envelope = min(1.0, t / 0.01) * math.exp(-3.0 * t / seconds)
        value = sum(math.sin(2 * math.pi * frequency * k * t) / k for k in (1, 2, 3))
        out.append(volume * envelope * value / 1.83)
    return out


def theme():
    # Two bars of a pentatonic tune over a low drone; the loop point falls on the first beat.
    melody = [392, 440, 523, 587, 523, 440, 392, 330, 294, 330, 392, 440, 392, 330, 294, 262]
    beat = 0.25
    samples = []
    for frequency in melody:
        samples += note(frequency, beat, 0.35)
    for i in range(len(samples)):
        t = i / RATE
        samples[i] += 0.12 * math.sin(2 * math.pi * 98 * t)
    return samples


def coin():
    return note(988, 0.08, 0.6) + note(1319, 0.25, 0.6)


def write(path, samples):
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        frames = b"".join(struct.pack("<h", max(-32767, min(32767, round(v * 32767)))) for v in samples)
        out.writeframes(frames)


def write_ogg(path, samples):
    """Encodes through a WAVE file of its own; the Ogg file appears only when encoding succeeded."""
    with tempfile.TemporaryDirectory() as work:
        source = os.path.join(work, "theme.wav")
        encoded = os.path.join(work, "theme.ogg")
        write(source, samples)
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", source, "-c:a", "libvorbis", "-q:a", "4", encoded],
                       check=True)
        shutil.move(encoded, path)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_sounds.py <output folder>")
    if shutil.which("ffmpeg") is None:
        print("ffmpeg is not installed", file=sys.stderr)
        sys.exit(2)
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    write_ogg(os.path.join(folder, "mus_theme.ogg"), theme())
    write(os.path.join(folder, "snd_coin.wav"), coin())


if __name__ == "__main__":
    main()
