#!/usr/bin/env bash
# compare_effects_sox.sh [build-dir]: each engine effect (bench_effects, ten seconds of stereo
# noise at 48 kHz) against sox running its nearest effect on the same audio. sox is given sixty
# seconds, so that its start and its reading of the file weigh less against the effect: its time
# is the best of seven runs less its best pass-through run (reading the file, no effect), scaled
# to ten seconds, so both sides count only the effect. Prints "<effect> ours/sox: ratio (ours ms,
# sox ms per ten seconds)"; below 1 means ours is faster. The bitcrusher has no counterpart in sox.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${1:-build}"
command -v sox >/dev/null || { echo "compare_effects_sox.sh: sox is not installed (scripts/setup.sh)" >&2; exit 1; }
cmake --build "$build_dir" --target bench_effects >/dev/null
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
"$build_dir/bench/bench_effects" --benchmark_filter='BM_Effect/[0-9]+/2/' --benchmark_min_time=0.3 \
  --benchmark_out="$tmp/ours.csv" --benchmark_out_format=csv >/dev/null 2>&1
ours() { awk -F, -v n="\"BM_Effect/$1/2/real_time\"" '$1 == n { print $3 }' "$tmp/ours.csv"; }  # ms
in="$tmp/noise.f32"
sox -n -r 48000 -c 2 -t f32 "$in" synth 60 whitenoise vol 0.5
best_ms() {  # best of seven runs of sox reading the input into the null output through "$@"
  python3 - "$in" "$@" <<'PY'
import subprocess, sys, time
cmd = ['sox', '-D', '-t', 'f32', '-r', '48000', '-c', '2', sys.argv[1], '-n'] + sys.argv[2:]
best = None
for _ in range(7):
    t = time.perf_counter()
    subprocess.run(cmd, check=True, stderr=subprocess.DEVNULL)
    t = time.perf_counter() - t
    best = t if best is None else min(best, t)
print(best * 1000)
PY
}
base="$(best_ms)"
compare() {  # name kind sox-effect...
  local name="$1" kind="$2"
  shift 2
  local s
  s="$(best_ms "$@")"
  awk -v w="$name" -v a="$(ours "$kind")" -v s="$s" -v b="$base" \
    'BEGIN { d = (s - b) / 6; if (d <= 0) d = 0.001; printf "%s ours/sox: %.3f (ours %.2f ms, sox %.2f ms)\n", w, a / d, a, d }'
}
echo "sox pass-through of sixty seconds: $(printf '%.2f' "$base") ms"
compare "high-pass (HPF2)" 3 highpass -2 1500 1.5q
compare "low-pass (LPF2)" 4 lowpass -2 500 1.5q
compare "peak (PeakEQ)" 7 equalizer 1500 1q 6
compare "high shelf (HiShelf)" 8 treble -6 5000 1q
compare "low shelf (LoShelf)" 9 bass 6 500 1q
compare "8-band EQ" 10 highpass -2 10 1q bass 12 200 1q equalizer 500 1q -24 equalizer 1000 1q 0 \
  equalizer 2000 1q 0 equalizer 3000 1q 0 treble 18 5000 1q lowpass -2 20000 1q
compare "gain (vol)" 2 vol 0.5
compare "tremolo" 6 tremolo 5 100
compare "compressor (compand)" 11 compand 0.05,0.25 -90,-90,-18,-18,0,-13.5
compare "delay (echo)" 1 echo 1 1 200 0.5
compare "reverb (reverb)" 5 reverb 70 10
