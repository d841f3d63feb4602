#!/usr/bin/env bash
# Makes the Ogg Vorbis fixtures of the sound tests (tests/Files/Sound/data): tones written by the
# Python below, encoded by oggenc, and each decoded once by FFmpeg's own Vorbis decoder (which
# shares no code with libvorbis) into raw little-endian 16-bit PCM, the samples the tests expect
# within 2 LSB. Run again only to change the fixtures; their outputs are committed, so the tests
# need neither tool (apt-get install vorbis-tools ffmpeg to run this).
set -euo pipefail
OUT="$(cd "$(dirname "$0")/.." && pwd)/tests/Files/Sound/data"
TMP="$(mktemp -d)"
trap 'rm -rf "$TMP"' EXIT
mkdir -p "$OUT"

python3 - "$TMP" <<'PY'
import math, struct, sys
out = sys.argv[1]
def tone(name, rate, channels, frames):
    data = bytearray()
    for i in range(frames):
        for c in range(channels):
            f = 220.0 * (c + 1) + 37.0 * c
            v = 0.5 * math.sin(2 * math.pi * f * i / rate) + 0.1 * math.sin(2 * math.pi * 3 * f * i / rate + c)
            data += struct.pack('<h', int(round(v * 32767)))
    block = channels * 2
    fmt = struct.pack('<HHIIHH', 1, channels, rate, rate * block, block, 16)
    body = b'WAVE' + b'fmt ' + struct.pack('<I', 16) + fmt + b'data' + struct.pack('<I', len(data)) + bytes(data)
    with open(f'{out}/{name}.wav', 'wb') as f:
        f.write(b'RIFF' + struct.pack('<I', len(body)) + body)
tone('mono_22050', 22050, 1, 4410)
tone('stereo_22050', 22050, 2, 2205)
tone('six_22050', 22050, 6, 1102)
tone('mono_44100_1s', 44100, 1, 44100)
PY

for name in mono_22050 stereo_22050 six_22050 mono_44100_1s; do
  oggenc --quiet --serial 1 -q 2 -o "$OUT/$name.ogg" "$TMP/$name.wav"
done
# The expected samples, by FFmpeg's native decoder (not libvorbis). It hands out the last block
# whole; the stream's end is where the tone ended, so the table is cut there.
for entry in mono_22050:1:4410 stereo_22050:2:2205 six_22050:6:1102; do
  IFS=: read -r name channels frames <<<"$entry"
  ffmpeg -loglevel error -y -c:a vorbis -i "$OUT/$name.ogg" -f s16le -c:a pcm_s16le "$OUT/$name.s16"
  truncate -s $((channels * frames * 2)) "$OUT/$name.s16"
done
ls -l "$OUT"
