#!/usr/bin/env bash
# startup.sh [build-dir]: the CPU time (user + system) of the runner's whole process on an empty
# game, the median of RUNS runs (default 9) each:
#   headless   an empty room under -headless (load, start, teardown; no frame)
#   windowed   one room whose instance ends the game in its first step (one frame shown)
# and the shared libraries mapped in the headless process, the graphics driver's among them.
# The windowed run takes the display it finds (SDL_VIDEODRIVER=offscreen needs none).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${1:-build}"
runs="${RUNS:-9}"
if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build_dir" --target morrowbox-runner startup_games >/dev/null
runner="${RUNNER:-$build_dir/morrowbox-runner}"  # RUNNER: another build of the runner to time
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/empty" "$work/oneframe"
"$build_dir/bench/startup_games" empty "$work/empty/data.win"
"$build_dir/bench/startup_games" oneframe "$work/oneframe/data.win"

# "user+system" seconds of one run; the run must end with code 0.
cpu_of() {
  /usr/bin/time -o "$work/time" -f '%U %S %x' "$@" >/dev/null 2>&1 || true
  read -r user sys code < <(tail -n 1 "$work/time")
  [ "$code" = 0 ] || { echo "startup: $* ended with code $code" >&2; exit 1; }
  awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.3f\n", u + s }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
measure() { for _ in $(seq "$runs"); do cpu_of "$@"; done | median; }

export HOME="$work"  # the save area goes with the work folder
echo "headless  $(measure "$runner" -headless -game "$work/empty/data.win") s CPU (median of $runs)"
echo "windowed  $(measure "$runner" -game "$work/oneframe/data.win") s CPU (median of $runs)"
libs="$(LD_DEBUG=files "$runner" -headless -game "$work/empty/data.win" 2>&1 >/dev/null |
        awk '/file=.*\[0\];  needed by|file=.*\[0\];  dynamically loaded by/ { print $2 }' | sort -u)"
echo "headless  $(wc -l <<<"$libs" | tr -d ' ') shared libraries loaded$(grep -qiE 'mesa|dri|libGL|libEGL|gallium' <<<"$libs" && echo ', the GL driver among them' || echo ', no GL driver')"
